/*
 * Sets the default output's volume over a short-lived PulseAudio connection, and speaks text by
 * having espeak hand its samples to a callback that plays or collects them. A volume request asks
 * the server for the default sink's name, then for its channel count, then sets every channel,
 * each step waiting for the reply before. Speech runs under one process-wide lock, because
 * espeak's state and its sample rate are shared by all `PulseSound` objects.
 */
#include "platform/linux/desktop/sound.hpp"

#include <espeak-ng/speak_lib.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace ostl::platform::linux_ {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kPulseLimit = std::chrono::seconds(5);

// One connection to the sound server for one request, on a threaded main loop.
class PulseSession {
 public:
  // Any step that fails returns early and leaves `ready_` false; the destructor copes with
  // whatever part was built.
  PulseSession() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Ostrolune");
    if (!context_) return;
    // Runs on the loop's own thread and only wakes the waiting constructor, which then reads the
    // state itself.
    pa_context_set_state_callback(context_, [](pa_context*, void* loop) {
      pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }, loop_);
    // With this flag a missing server is an error; the library doesn't start one.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    if (pa_threaded_mainloop_start(loop_) < 0) return;
    started_ = true;
    // Once the loop's thread runs, the context may only be touched under this lock. Waiting
    // releases it, so callbacks can run meanwhile.
    pa_threaded_mainloop_lock(loop_);
    const auto end = Clock::now() + kPulseLimit;
    for (;;) {
      const auto state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) {
        ready_ = true;
        break;
      }
      if (!PA_CONTEXT_IS_GOOD(state) || Clock::now() > end) break;
      pa_threaded_mainloop_wait(loop_);
    }
    pa_threaded_mainloop_unlock(loop_);
  }
  ~PulseSession() {
    // The thread must stop first, without the lock held, so that no callback runs while the
    // context is taken down. The loop goes last because the context uses its API.
    if (started_) pa_threaded_mainloop_stop(loop_);
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }
  PulseSession(const PulseSession&) = delete;
  PulseSession& operator=(const PulseSession&) = delete;

  std::expected<void, std::string> set_default_volume(unsigned percent) {
    if (!ready_) return std::unexpected("The sound server can't be reached: " + last_error());
    pa_threaded_mainloop_lock(loop_);
    // Lives on this stack frame and is filled by the callbacks on the loop's thread, so the frame
    // must not be left while an operation is pending.
    struct Wait {
      pa_threaded_mainloop* loop;
      bool done = false;
      std::string sink;
      int channels = 0;
      bool ok = false;
    } w{loop_};
    // Waits for the operation's callback (none when it could not start), then lets it go.
    auto finish = [&](pa_operation* op) {
      if (!op) return;
      while (!w.done) pa_threaded_mainloop_wait(loop_);
      // Cleared for the next operation, which shares the same flag.
      w.done = false;
      pa_operation_unref(op);
    };
    auto op = pa_context_get_server_info(context_, [](pa_context*, const pa_server_info* info, void* p) {
      auto* st = static_cast<Wait*>(p);
      if (info && info->default_sink_name) st->sink = info->default_sink_name;
      st->done = true;
      pa_threaded_mainloop_signal(st->loop, 0);
    }, &w);
    finish(op);
    // Stays the answer when the server names no default sink or the sink reports no channels.
    std::expected<void, std::string> out = std::unexpected(std::string("There is no sound output"));
    if (!w.sink.empty()) {
      op = pa_context_get_sink_info_by_name(context_, w.sink.c_str(), [](pa_context*, const pa_sink_info* info, int eol, void* p) {
        auto* st = static_cast<Wait*>(p);
        // The callback comes once for the sink and once more with `eol` set, so the channel count
        // is kept from the first and the wait ends on the second.
        if (eol == 0 && info) st->channels = info->channel_map.channels;
        if (eol != 0) {
          st->done = true;
          pa_threaded_mainloop_signal(st->loop, 0);
        }
      }, &w);
      finish(op);
      if (w.channels > 0) {
        // 100 percent is `PA_VOLUME_NORM`, 65536, and the division rounds down: 30 percent gives
        // 1966080 / 100 = 19660, on every channel.
        pa_cvolume volume;
        pa_cvolume_set(&volume, static_cast<unsigned>(w.channels),
                       static_cast<pa_volume_t>(static_cast<std::uint64_t>(PA_VOLUME_NORM) * percent / 100));
        op = pa_context_set_sink_volume_by_name(context_, w.sink.c_str(), &volume, [](pa_context*, int success, void* p) {
          auto* st = static_cast<Wait*>(p);
          st->ok = success != 0;
          st->done = true;
          pa_threaded_mainloop_signal(st->loop, 0);
        }, &w);
        finish(op);
        out = w.ok ? std::expected<void, std::string>{} : std::unexpected("The volume can't be set: " + last_error());
      }
    }
    pa_threaded_mainloop_unlock(loop_);
    return out;
  }

 private:
  std::string last_error() const {
    return context_ ? pa_strerror(pa_context_errno(context_)) : std::string("out of memory");
  }
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
  bool ready_ = false;
};

// Where synthesised samples go while espeak speaks, and the deadline after which it stops.
struct SpeechTarget {
  // `speak` sets one of the two: the stream to play, or the buffer to collect for a file.
  pa_simple* stream = nullptr;
  std::vector<short>* samples = nullptr;
  Clock::time_point deadline;
  bool write_failed = false;
};

// Called by espeak for each block of samples; returning 1 stops the synthesis and 0 lets it go on.
// The target travels in the events' user data, and blocks without samples are passed over.
int on_samples(short* wav, int count, espeak_EVENT* events) {
  auto* target = static_cast<SpeechTarget*>(events ? events->user_data : nullptr);
  if (!target) return 1;
  if (Clock::now() > target->deadline) return 1;
  if (wav && count > 0) {
    if (target->samples) target->samples->insert(target->samples->end(), wav, wav + count);
    if (target->stream &&
        pa_simple_write(target->stream, wav, static_cast<std::size_t>(count) * sizeof(short), nullptr) < 0) {
      target->write_failed = true;
      return 1;
    }
  }
  return 0;
}

// Writes the low bytes first whatever the machine's own order: 22050 (0x5622) in four bytes is 22
// 56 00 00.
void put_le(std::ofstream& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A 44-byte header, then two bytes a sample. The first size leaves out its own eight bytes: 1000
// samples make 2000 bytes of data, a size field of 2036 and a file of 2044.
bool write_wav(const fs::path& path, const std::vector<short>& samples, int rate) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  put_le(out, 36 + data, 4);
  out.write("WAVEfmt ", 8);
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // PCM
  put_le(out, 1, 2);  // mono
  put_le(out, static_cast<std::uint32_t>(rate), 4);
  put_le(out, static_cast<std::uint32_t>(rate) * 2, 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out.write("data", 4);
  put_le(out, data, 4);
  // Through the 16-bit unsigned type first, so a negative sample keeps its two bytes: -1 is
  // written as FF FF.
  for (short s : samples) put_le(out, static_cast<std::uint16_t>(s), 2);
  return static_cast<bool>(out.flush());
}

// espeak keeps one state per process.
std::mutex g_espeak_mu;
// Samples per second as espeak reports them. Zero or below means not started, so a failed start is
// tried again at the next call. Guarded by the mutex above.
int g_espeak_rate = 0;

class PulseSound final : public Sound {
 public:
  explicit PulseSound(std::optional<fs::path> speech_file) : speech_file_(std::move(speech_file)) {}

  std::expected<void, std::string> set_volume(unsigned percent) override {
    PulseSession session;
    return session.set_default_volume(std::min(percent, 100u));
  }

  // The lock is held until the speech is over, so a second caller waits its turn, and its limit is
  // counted only from then on.
  std::expected<void, std::string> speak(const std::string& text, std::chrono::milliseconds limit) override {
    std::lock_guard lock(g_espeak_mu);
    if (g_espeak_rate <= 0) {
      g_espeak_rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
      if (g_espeak_rate <= 0) return std::unexpected(std::string("The speech synthesiser can't start"));
      espeak_SetSynthCallback(on_samples);
    }
    SpeechTarget target;
    target.deadline = Clock::now() + limit;
    std::vector<short> samples;
    if (speech_file_) {
      target.samples = &samples;
    } else {
      // The stream must match what espeak delivers: 16-bit mono at its own rate.
      pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(g_espeak_rate), 1};
      int error = 0;
      target.stream = pa_simple_new(nullptr, "Ostrolune", PA_STREAM_PLAYBACK, nullptr, "Speech", &spec, nullptr, nullptr, &error);
      if (!target.stream) return std::unexpected("The sound server can't be reached: " + std::string(pa_strerror(error)));
    }
    // The size counts the closing zero byte, and `&target` comes back to `on_samples` as the
    // events' user data. `target` and `samples` are locals, so `espeak_Synchronize` has to finish
    // before they go.
    const espeak_ERROR synth = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &target);
    espeak_Synchronize();
    if (target.stream) {
      // Draining waits until the buffered sound has been heard. After a failed write or past the
      // deadline it is skipped, and freeing the stream drops what is left.
      if (!target.write_failed && Clock::now() < target.deadline) pa_simple_drain(target.stream, nullptr);
      pa_simple_free(target.stream);
    }
    if (synth != EE_OK) return std::unexpected(std::string("The speech synthesiser failed"));
    if (target.write_failed) return std::unexpected(std::string("The speech couldn't be played"));
    if (speech_file_ && !write_wav(*speech_file_, samples, g_espeak_rate))
      return std::unexpected("The speech couldn't be written to " + speech_file_->string());
    return {};
  }

 private:
  std::optional<fs::path> speech_file_;
};

}  // namespace

std::unique_ptr<Sound> make_pulse_sound(std::optional<fs::path> speech_file) {
  return std::make_unique<PulseSound>(std::move(speech_file));
}

}  // namespace ostl::platform::linux_
