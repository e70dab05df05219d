#pragma once
// The default output's volume through PulseAudio (or PipeWire's PulseAudio server), and speech made
// with libespeak-ng and played there.
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/sound.hpp"

namespace ostl::platform::linux_ {

// With `speech_file`, speech is written to that WAV file instead of being played.
std::unique_ptr<Sound> make_pulse_sound(std::optional<std::filesystem::path> speech_file = std::nullopt);

}  // namespace ostl::platform::linux_
