// Bench driver for the clipboard history (bench/clipboard/run uses it).
//   run <folder> [items] [pictures]
// Makes a history of `items` clips (5,000 by default), `pictures` of them pictures (100; the 40
// beyond the 60 the history keeps unpinned are pinned), in <folder>, then times on the simulated
// desktop: writing history.json, clip_list as a command (the body and its JSON text), and the
// changes: a new copy at the top, a repeated copy moving to the top, clip_copy, clip_delete and a
// new picture copy. Then end to end: clip_list as the gallery calls it (POST over the page server,
// the answer read whole) and a new copy as the watcher takes it (one tick: read, add, save,
// event). Last it checks that the changes left every picture file they did not remove as it was
// (same inode, same modification time).
// The peer, measured in the same run and interleaved with ours run by run: the same history in
// SQLite (WAL, synchronous=FULL), a synced insert of one row against a new copy, and the list as
// JSON text (json_group_array) against clip_list, over the same page server in the end-to-end
// rows and checked to be the same bytes. The ratios are ours / peer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#if OSTL_BENCH_SQLITE
#include <sqlite3.h>
#endif

#include "clipboard/clipboard.hpp"
#include "common/commands.hpp"
#include "common/settings.hpp"
#include "common/testing.hpp"
#include "core/json.hpp"
#include "images/images.hpp"
#include "platform/sim/sim.hpp"

namespace fs = std::filesystem;
using namespace ostl;
using clipboard::Clip;
using clipboard::ClipState;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kNow = 1'765'000'000;
constexpr int kReps = 30;

std::string sample_text(std::minstd_rand& rng, std::size_t n) {
  static const char* words[] = {"meeting", "invoice", "https://example.com/a/b?c=d", "lorem", "ipsum", "total",
                                "Dear team,", "function", "return", "{", "}", "2025-03-05", "address", "phone",
                                "über", "naïve", "✓", "report", "figures", "\n"};
  std::string out = std::to_string(n) + " ";
  const std::size_t len = 10 + rng() % (rng() % 8 == 0 ? 2000 : 160);
  while (out.size() < len) {
    out += words[rng() % std::size(words)];
    out += ' ';
  }
  return out;
}

// A photo-like picture: gradients and noise, so the PNG is of a usual size.
clipboard::RgbaPicture sample_picture(std::minstd_rand& rng, std::uint32_t w, std::uint32_t h) {
  auto p = images::blank_picture(w, h, images::PixelLayout::Rgba8);
  const std::uint32_t tint = rng();
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.data.data() + (std::size_t{y} * w + x) * 4;
      px[0] = static_cast<std::uint8_t>(x * 255 / w + (tint & 0x3f) + rng() % 8);
      px[1] = static_cast<std::uint8_t>(y * 255 / h + ((tint >> 8) & 0x3f) + rng() % 8);
      px[2] = static_cast<std::uint8_t>((x + y) % 256 + rng() % 8);
      px[3] = 255;
    }
  }
  return p;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// This thread's processor time: on a loaded machine the wall time is mostly waiting for a core.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Page faults of this thread or of the whole process: on a virtual machine each first touch of a
// fresh page can cost tens of microseconds, so a few MB of new buffer show up in the wall time.
double faults(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_minflt + u.ru_majflt);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Figures {
  double p50 = 0, max = 0;
};

// Runs `step` kReps times; each run times only what `step` says it did.
Figures timed(const std::function<double(int)>& step) {
  std::vector<double> t;
  for (int i = 0; i < kReps; ++i) t.push_back(step(i));
  std::sort(t.begin(), t.end());
  return {t[t.size() / 2], t.back()};
}

// Runs ours and the peer one after the other, kReps times, so both see the same load.
std::pair<Figures, Figures> timed_pair(const std::function<double(int)>& ours, const std::function<double(int)>& peer) {
  std::vector<double> a, b;
  for (int i = 0; i < kReps; ++i) {
    a.push_back(ours(i));
    b.push_back(peer(i));
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return {{a[a.size() / 2], a.back()}, {b[b.size() / 2], b.back()}};
}

#if OSTL_BENCH_SQLITE
// The history as a table, one row per clip in list order; files as a JSON array text.
struct Peer {
  sqlite3* db = nullptr;
  explicit Peer(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    exec("CREATE TABLE clips(pos INTEGER, id INTEGER, kind TEXT, text TEXT, files TEXT, image TEXT, thumb TEXT, w INTEGER, "
         "h INTEGER, source TEXT, copied_at INTEGER, pinned INTEGER, key TEXT)");
  }
  ~Peer() { sqlite3_close(db); }
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
      sqlite3_free(err);
    }
  }
  void insert(const Clip& c, std::int64_t pos) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO clips VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr);
    auto text = [&](int i, const std::string& v) { sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); };
    auto opt = [&](int i, const std::optional<std::string>& v) {
      if (v) text(i, *v);
      else sqlite3_bind_null(st, i);
    };
    sqlite3_bind_int64(st, 1, pos);
    sqlite3_bind_int64(st, 2, static_cast<std::int64_t>(c.id));
    text(3, c.kind);
    text(4, c.text);
    text(5, nlohmann::json(c.files).dump());
    opt(6, c.image);
    opt(7, c.thumb);
    if (c.size) {
      sqlite3_bind_int64(st, 8, static_cast<std::int64_t>((*c.size)[0]));
      sqlite3_bind_int64(st, 9, static_cast<std::int64_t>((*c.size)[1]));
    } else {
      sqlite3_bind_null(st, 8);
      sqlite3_bind_null(st, 9);
    }
    opt(10, c.source);
    sqlite3_bind_int64(st, 11, static_cast<std::int64_t>(c.copied_at));
    sqlite3_bind_int(st, 12, c.pinned ? 1 : 0);
    // The key is unsigned 64-bit, past SQLite's integers: kept as its decimal text.
    text(13, std::to_string(c.key));
    if (sqlite3_step(st) != SQLITE_DONE) std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    sqlite3_finalize(st);
  }
  // The list as the page would get it: pinned first, then list order, as one JSON text.
  std::string list_json() {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT json_group_array(json_object('id',id,'kind',kind,'text',text,'files',json(files),"
                       "'image',image,'thumb',thumb,'size',CASE WHEN w IS NULL THEN NULL ELSE json_array(w,h) END,"
                       "'source',source,'copiedAt',copied_at,'pinned',json(CASE WHEN pinned THEN 'true' ELSE 'false' END),"
                       "'key',json(key))) FROM (SELECT * FROM clips ORDER BY pinned DESC, pos)",
                       -1, &st, nullptr);
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW) {
      out.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
    }
    sqlite3_finalize(st);
    return out;
  }
};
#endif

// The gallery's side of a call as a browser's network process makes it: one connection kept
// open (opened again when the server ends it), the request with the page's headers, the answer
// read in large pieces into a buffer kept between calls.
class PageClient {
 public:
  PageClient(std::uint16_t port, std::string key) : port_(port), key_(std::move(key)) {}
  ~PageClient() { close_socket(); }

  // The answer's body into `body`, its Content-Encoding into `encoding`.
  std::expected<void, std::string> post(const std::string& command, std::string& body, std::string& encoding) {
    if (fd_ < 0 && !open()) return std::unexpected(std::string("can't connect"));
    const std::string request = "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                "\r\nX-Ostrolune-Key: " + key_ +
                                "\r\nX-Ostrolune-Window: gallery\r\nAccept-Encoding: gzip, deflate, br\r\n"
                                "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      close_socket();
      return std::unexpected(std::string("send failed"));
    }
    std::string head;
    std::size_t end = std::string::npos;
    char piece[4096];
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd_, piece, sizeof piece, 0);
      if (n <= 0) {
        close_socket();
        return std::unexpected(std::string("no answer"));
      }
      head.append(piece, static_cast<std::size_t>(n));
    }
    const std::string lower = [&] {
      std::string l = head.substr(0, end);
      for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return l;
    }();
    auto field = [&](std::string_view name) -> std::string {
      const auto at = lower.find("\r\n" + std::string(name) + ":");
      if (at == std::string::npos) return "";
      const auto from = lower.find_first_not_of(' ', at + name.size() + 3);
      return head.substr(from, lower.find("\r\n", from) - from);
    };
    if (!head.starts_with("HTTP/1.1 200")) return std::unexpected(head.substr(0, head.find("\r\n")));
    const std::size_t length = std::stoull(field("content-length"));
    encoding = field("content-encoding");
    std::size_t have = head.size() - end - 4;
    buffer_.resize(std::max(buffer_.size(), length));
    std::memcpy(buffer_.data(), head.data() + end + 4, have);
    while (have < length) {
      const ssize_t n = ::recv(fd_, buffer_.data() + have, std::min<std::size_t>(length - have, 256 * 1024), 0);
      if (n <= 0) {
        close_socket();
        return std::unexpected(std::string("answer cut short"));
      }
      have += static_cast<std::size_t>(n);
    }
    body.assign(buffer_.data(), length);
    if (field("connection") == "close") close_socket();
    return {};
  }

 private:
  bool open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
    close_socket();
    return false;
  }
  void close_socket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::uint16_t port_;
  std::string key_;
  int fd_ = -1;
  std::string buffer_;
};

void print_ratio(const char* name, Figures ours, Figures peer) {
  std::printf("%-28s p50 %7.2f ms   max %7.2f ms   ours / peer at p50: %.2f\n", name, peer.p50, peer.max,
              peer.p50 > 0 ? ours.p50 / peer.p50 : 0.0);
}

void print_row(const char* name, Figures f, double goal) {
  std::printf("%-28s p50 %7.2f ms   max %7.2f ms", name, f.p50, f.max);
  if (goal > 0) std::printf("   goal <= %.0f ms: %s", goal, f.p50 <= goal ? "met" : "MISSED");
  std::printf("\n");
}

struct FileId {
  ino_t inode;
  std::int64_t mtime_ns;
  bool operator==(const FileId&) const = default;
};

std::map<std::string, FileId> picture_files(const fs::path& images) {
  std::map<std::string, FileId> out;
  for (const auto& e : fs::directory_iterator(images)) {
    struct stat st{};
    if (::stat(e.path().c_str(), &st) != 0) continue;
    out[e.path().filename().string()] = {st.st_ino, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
  }
  return out;
}

std::uint64_t bytes_of(const fs::path& folder) {
  std::uint64_t n = 0;
  for (const auto& e : fs::directory_iterator(folder)) n += e.file_size();
  return n;
}

int run(const fs::path& root, std::size_t items, std::size_t pictures) {
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root);
  auto desktop = std::make_shared<platform::sim::Desktop>();
  desktop->local_data = root / "data";
  desktop->pictures = root / "home" / "Pictures";
  desktop->foreground = 1;
  desktop->programs[1] = "/usr/bin/gedit";
  auto app = common::testing::make_sim_app(desktop, root);
  const fs::path app_data = desktop->config_home / platform::kAppIdentifier;
  const fs::path folder = app_data / clipboard::kClipboardFolder;

  // ---- the history, newest first, written once ----
  std::minstd_rand rng(7);
  ClipState made;
  made.folder = folder;
  made.limit = items;
  const std::size_t every = std::max<std::size_t>(1, items / std::max<std::size_t>(pictures, 1));
  std::size_t pictures_made = 0;
  const auto gen0 = Clock::now();
  for (std::size_t i = 0; i < items; ++i) {
    Clip c;
    c.id = items - i;
    c.copied_at = kNow - i * 60;
    c.source = i % 3 ? "firefox" : "code";
    if (pictures_made < pictures && i % every == every / 2) {
      auto picture = sample_picture(rng, 480 + rng() % 640, 360 + rng() % 400);
      c.key = clipboard::content_key(clipboard::Capture{picture});
      c.kind = "image";
      c.image = std::to_string(c.id) + ".png";
      if (auto w = clipboard::save_picture_png(folder / clipboard::kImagesFolder / *c.image, picture); !w) {
        std::fprintf(stderr, "writing a picture failed: %s\n", w.error().c_str());
        return 1;
      }
      c.thumb = clipboard::thumbnail_data_url(picture, clipboard::kClipThumbBound).value_or("");
      c.size = std::array<std::uint64_t, 2>{picture.width, picture.height};
      // The history keeps 60 unpinned pictures: the older ones stay as pinned.
      c.pinned = pictures_made >= clipboard::kMaxPictures;
      ++pictures_made;
    } else if (i % 17 == 5) {
      c.kind = "files";
      c.files = {"/home/user/Documents/report " + std::to_string(i) + ".pdf", "/home/user/Pictures/ü/" +
                                                                                std::to_string(i) + ".jpg"};
      c.key = clipboard::content_key(clipboard::Capture{clipboard::FilesCapture{c.files}});
    } else {
      c.kind = "text";
      c.text = sample_text(rng, i);
      c.key = clipboard::content_key(clipboard::Capture{clipboard::TextCapture{c.text}});
    }
    made.items.push_back(std::move(c));
  }
  if (auto w = clipboard::history_save(made); !w) {
    std::fprintf(stderr, "writing history.json failed: %s\n", w.error().c_str());
    return 1;
  }
  std::printf("history: %zu items (%zu pictures, %zu of them pinned), made in %.1f s\n", made.items.size(),
              pictures_made, pictures_made > clipboard::kMaxPictures ? pictures_made - clipboard::kMaxPictures : 0,
              ms_since(gen0) / 1000);
  std::printf("history.json %.2f MB, picture files %.1f MB\n", fs::file_size(folder / clipboard::kHistoryFile) / 1e6,
              bytes_of(folder / clipboard::kImagesFolder) / 1e6);

  // ---- the program's side: load, then the commands ----
  // The watcher takes the history's limit from the settings at each copy.
  common::Settings settings;
  settings.history_limit = items;
  app->states().manage<common::Store>(common::Store{app_data / "settings.json", settings});
  const auto load0 = Clock::now();
  clipboard::load_clipboard(*app, app_data, items, {});
  std::printf("%-28s %7.2f ms\n", "load at start", ms_since(load0));
  common::CommandTable table;
  clipboard::register_commands(table);
  auto call = [&](const std::string& name, const std::string& json) -> common::Answer {
    const auto* spec = table.find(name);
    auto args = common::decode_args(*spec, table, json);
    if (!args) return std::unexpected(args.error());
    const std::string window = "gallery";
    common::Context ctx{*app, window};
    return (*table.body(name))(*args, ctx);
  };
  auto& clips = app->states().get<ClipState>();
  const auto before = picture_files(folder / clipboard::kImagesFolder);

  print_row("save history.json", timed([&](int) {
              auto state = clips.lock();
              const auto t0 = Clock::now();
              (void)clipboard::history_save(*state);
              return ms_since(t0);
            }),
            0);

  std::size_t list_bytes = 0, peer_bytes = 0;
#if OSTL_BENCH_SQLITE
  Peer peer(root / "peer.db");
  {
    auto state = clips.lock();
    peer.exec("BEGIN");
    std::int64_t pos = 0;
    for (const auto& c : state->items) peer.insert(c, pos++);
    peer.exec("COMMIT");
  }
  std::int64_t peer_top = -1;
  // The peer's side of a new copy: one text clip inserted at the top, timed.
  const auto peer_new_copy = [&](std::uint64_t id, std::string text, std::string source) {
    Clip c;
    c.id = id;
    c.kind = "text";
    c.text = std::move(text);
    c.source = std::move(source);
    c.copied_at = kNow;
    const auto t0 = Clock::now();
    peer.insert(c, peer_top--);
    return ms_since(t0);
  };
#endif
  // As the page server answers: the command, its JSON text, and the answer freed before sending.
  std::vector<double> list_cpu, copy_cpu, list_faults, copy_faults;
  auto list_ours = [&](int) {
    const auto t0 = Clock::now();
    const double c0 = cpu_ms(), f0 = faults(RUSAGE_THREAD);
    std::string text;
    {
      auto answer = call("clip_list", "{}");
      text = core::dump_compact(*answer);
    }
    const double t = ms_since(t0);
    list_cpu.push_back(cpu_ms() - c0);
    list_faults.push_back(faults(RUSAGE_THREAD) - f0);
    list_bytes = text.size();
    return t;
  };
  auto copy_ours = [&](int i) {
    auto state = clips.lock();
    const auto t0 = Clock::now();
    const double c0 = cpu_ms(), f0 = faults(RUSAGE_THREAD);
    (void)clipboard::history_add_capture(*state, clipboard::TextCapture{"a new copy " + std::to_string(i)},
                                         std::string("firefox"), kNow + static_cast<std::uint64_t>(i));
    copy_cpu.push_back(cpu_ms() - c0);
    copy_faults.push_back(faults(RUSAGE_THREAD) - f0);
    return ms_since(t0);
  };
  auto print_cpu = [](const char* name, const std::vector<double>& cpu, const std::vector<double>& paged) {
    std::printf("  %-26s p50 %7.2f ms of processor time, %.0f page faults\n", name, median(cpu), median(paged));
  };
#if OSTL_BENCH_SQLITE
  auto [list_f, list_peer] = timed_pair(list_ours, [&](int) {
    const auto t0 = Clock::now();
    const std::string text = peer.list_json();
    const double t = ms_since(t0);
    peer_bytes = text.size();
    return t;
  });
  print_row("clip_list (command + JSON)", list_f, 15);
  print_cpu("clip_list", list_cpu, list_faults);
  print_ratio("  peer: SQLite list as JSON", list_f, list_peer);
  std::printf("  (%.2f MB of JSON; the peer's %.2f MB)\n", list_bytes / 1e6, peer_bytes / 1e6);
  auto [copy_f, copy_peer] = timed_pair(copy_ours, [&](int i) {
    return peer_new_copy(100000 + static_cast<std::uint64_t>(i), "a new copy " + std::to_string(i), "firefox");
  });
  print_row("new copy at the top", copy_f, 10);
  print_cpu("new copy (fsync waits apart)", copy_cpu, copy_faults);
  print_ratio("  peer: SQLite synced insert", copy_f, copy_peer);
#else
  print_row("clip_list (command + JSON)", timed(list_ours), 15);
  print_cpu("clip_list", list_cpu, list_faults);
  std::printf("  (%.2f MB of JSON)\n", list_bytes / 1e6);
  print_row("new copy at the top", timed(copy_ours), 10);
  print_cpu("new copy (fsync waits apart)", copy_cpu, copy_faults);
  std::printf("  peer not measured: this build has no SQLite (install libsqlite3-dev)\n");
#endif

  // Repeats of texts far down the list.
  print_row("repeated copy to the top", timed([&](int i) {
              auto state = clips.lock();
              std::string text;
              for (std::size_t k = state->items.size() - 1 - static_cast<std::size_t>(i) * 7; k > 0; --k) {
                if (state->items[k].kind == "text" && !state->items[k].pinned) {
                  text = state->items[k].text;
                  break;
                }
              }
              const auto t0 = Clock::now();
              (void)clipboard::history_add_capture(*state, clipboard::TextCapture{text}, std::nullopt, kNow + 100);
              return ms_since(t0);
            }),
            50);

  // The id of the first text at or after place k.
  auto text_id_at = [&](std::size_t k) {
    auto state = clips.lock();
    k = std::min(k, state->items.size() - 1);
    while (k + 1 < state->items.size() && state->items[k].kind != "text") ++k;
    return state->items[k].id;
  };
  print_row("clip_copy", timed([&](int i) {
              const std::uint64_t id = text_id_at(2000 + static_cast<std::size_t>(i) * 13);
              const auto t0 = Clock::now();
              auto r = call("clip_copy", "{\"id\":" + std::to_string(id) + "}");
              const double t = ms_since(t0);
              if (!r) std::fprintf(stderr, "clip_copy: %s\n", r.error().c_str());
              return t;
            }),
            50);

  print_row("clip_delete", timed([&](int i) {
              const std::uint64_t id = text_id_at(1000 + static_cast<std::size_t>(i) * 11);
              const auto t0 = Clock::now();
              auto r = call("clip_delete", "{\"id\":" + std::to_string(id) + "}");
              const double t = ms_since(t0);
              if (!r) std::fprintf(stderr, "clip_delete: %s\n", r.error().c_str());
              return t;
            }),
            50);

  // Writes its own picture file and removes the oldest unpinned picture's: the PNG encoding is
  // most of it.
  print_row("new picture copy", timed([&](int) {
              auto picture = sample_picture(rng, 640, 480);
              auto state = clips.lock();
              const auto t0 = Clock::now();
              (void)clipboard::history_add_capture(*state, std::move(picture), std::string("gimp"), kNow + 200);
              return ms_since(t0);
            }),
            0);

  // ---- end to end: the gallery's POST /ipc/clip_list over the page server, the answer read whole;
  // and a new copy as the watcher takes it (read, add, save, event). The peer's list is the same
  // kind of call through the same server and dispatch, so both pay the same transport. ----
  {
    app->states().get<common::Store>().lock()->settings.save_copies = false;  // the saved items' copy comes after the event
#if OSTL_BENCH_SQLITE
    {
      // The peer holds the list as it is now, so both answer the same records.
      auto state = clips.lock();
      peer.exec("BEGIN; DELETE FROM clips;");
      std::int64_t pos = 0;
      for (const auto& c : state->items) peer.insert(c, pos++);
      peer.exec("COMMIT");
      peer_top = -1;
    }
#endif
    app->set_invoke_handler([&](shell::Call&& c) {
      // The transport's floor: a call handed to a task worker that answers null at once.
      if (c.command == "bench_nothing") {
        auto owned = std::make_shared<shell::Call>(std::move(c));
        app->runtime().spawn([owned] { owned->respond(nlohmann::ordered_json(nullptr)); });
        return true;
      }
#if OSTL_BENCH_SQLITE
      if (c.command == "bench_peer_list") {
        auto owned = std::make_shared<shell::Call>(std::move(c));
        app->runtime().spawn([&peer, owned] { owned->respond(core::prewritten_json(peer.list_json())); });
        return true;
      }
#endif
      return common::invoke_handler(table, *app, std::move(c));
    });
    std::thread client;
    std::string failure;
    app->set_setup([&](shell::App& a) -> std::expected<void, std::string> {
      client = std::thread([&, key = a.channel_key()] {
        const std::string origin = a.origin();
        PageClient http(static_cast<std::uint16_t>(std::stoul(origin.substr(origin.rfind(':') + 1))), key);
        std::string ours_text, peer_text, encoding;
        std::vector<double> http_faults;
        auto post = [&](const char* command, std::string& body) {
          const double f0 = faults(RUSAGE_SELF);
          const auto t0 = Clock::now();
          auto r = http.post(command, body, encoding);
          const double t = ms_since(t0);
          if (!r) failure = std::string(command) + ": " + r.error();
          if (std::string_view(command) == "clip_list") http_faults.push_back(faults(RUSAGE_SELF) - f0);
          return t;
        };
        auto list_http = [&](int) { return post("clip_list", ours_text); };
        std::string nothing;
        print_row("a null answer over HTTP", timed([&](int) { return post("bench_nothing", nothing); }), 0);
        std::uint32_t baseline = desktop->clipboard_sequence;
        std::vector<double> tick_cpu;
        auto copy_tick = [&](int i) {
          {
            std::lock_guard lock(desktop->mu);
            desktop->clipboard_files.reset();
            desktop->clipboard_picture.reset();
            desktop->clipboard_text = "a copy seen by the watcher " + std::to_string(i);
            ++desktop->clipboard_sequence;
          }
          const auto t0 = Clock::now();
          const double c0 = cpu_ms();
          clipboard::clipboard_watch_tick(a, baseline);
          tick_cpu.push_back(cpu_ms() - c0);
          return ms_since(t0);
        };
#if OSTL_BENCH_SQLITE
        auto [http_f, http_peer] = timed_pair(list_http, [&](int) { return post("bench_peer_list", peer_text); });
        print_row("clip_list over HTTP", http_f, 15);
        std::printf("  %.0f page faults in the process, the client's reading included\n", median(http_faults));
        print_ratio("  peer: its list over HTTP", http_f, http_peer);
        const auto differ = std::mismatch(ours_text.begin(), ours_text.end(), peer_text.begin(), peer_text.end());
        std::printf("  (%.2f MB answered, %s; the peer's %s)\n", ours_text.size() / 1e6,
                    encoding.empty() ? "not compressed" : encoding.c_str(),
                    ours_text == peer_text ? "are the same bytes"
                                           : ("differ from byte " + std::to_string(differ.first - ours_text.begin()) + ": " +
                                              std::string(differ.first, std::min(differ.first + 40, ours_text.end())) + " / " +
                                              std::string(differ.second, std::min(differ.second + 40, peer_text.end())))
                                                 .c_str());
        auto [tick_f, tick_peer] = timed_pair(copy_tick, [&](int i) {
          return peer_new_copy(200000 + static_cast<std::uint64_t>(i), "a copy seen by the watcher " + std::to_string(i),
                               "gedit");
        });
        print_row("new copy, watcher to event", tick_f, 10);
        std::printf("  %-26s p50 %7.2f ms of processor time\n", "new copy", median(tick_cpu));
        print_ratio("  peer: SQLite synced insert", tick_f, tick_peer);
#else
        print_row("clip_list over HTTP", timed(list_http), 15);
        std::printf("  (%.2f MB answered, %s)\n", ours_text.size() / 1e6, encoding.empty() ? "not compressed" : encoding.c_str());
        print_row("new copy, watcher to event", timed(copy_tick), 10);
        std::printf("  %-26s p50 %7.2f ms of processor time\n", "new copy", median(tick_cpu));
#endif
        a.post_main([&a] { a.quit(0); });
      });
      return {};
    });
    const int code = app->run();
    client.join();
    if (code != 0 || !failure.empty()) {
      std::fprintf(stderr, "the page server run failed: %s (loop %d)\n", failure.c_str(), code);
      return 1;
    }
  }

  const auto after = picture_files(folder / clipboard::kImagesFolder);
  std::size_t kept = 0, rewritten = 0;
  for (const auto& [name, id] : before) {
    auto it = after.find(name);
    if (it == after.end()) continue;
    ++kept;
    if (!(it->second == id)) ++rewritten;
  }
  std::printf("picture files left as they were: %zu of %zu still there (%zu rewritten, %zu removed with their clips)\n",
              kept - rewritten, kept, rewritten, before.size() - kept);
  return rewritten == 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "run") {
    std::fprintf(stderr, "usage: bench_clipboard run <folder> [items] [pictures]\n");
    return 2;
  }
  const std::size_t items = argc > 3 ? std::stoul(argv[3]) : 5000;
  const std::size_t pictures = argc > 4 ? std::stoul(argv[4]) : 100;
  return run(argv[2], items, pictures);
}
