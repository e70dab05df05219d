#pragma once
// Test helpers: a stand-in ffmpeg on a private PATH that records every argument list, and
// small media made by the real ffmpeg.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/process.hpp"

namespace ostl::media::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets PATH for the test's lifetime and puts the old one back.
class PathGuard {
 public:
  explicit PathGuard(const std::string& path) {
    if (const char* old = ::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathGuard() { ::setenv("PATH", old_.c_str(), 1); }
  PathGuard(const PathGuard&) = delete;
  PathGuard& operator=(const PathGuard&) = delete;

 private:
  std::string old_;
};

// A stand-in "ffmpeg" in `dir`, steered by files beside it:
//   version_rc     exit code of "-version" (0 without the file)
//   probe/<name>   what a probe of input <name> prints on stderr (else probe_default, else nothing)
//   fail_input     an input base name whose write and measuring runs fail, printing an error and
//                  FFmpeg's repeat notice after it on stderr
//   fail_arg       an argument whose presence makes a write run fail
//   quiet_fail     present: failing runs print nothing
//   squat          a path that every write run fills with "theirs" (another program taking a name)
//   hold           present: a write run writes "part" to its output, leaves started.<pid> and
//                  waits until the file is gone (a long conversion)
//   say            what every write run prints on stderr, "@OUT@" standing for its output path;
//                  it then writes "made" (nothing with empty_out) and exits with say_rc (else 0)
// Every call appends its arguments to calls.log, each followed by \x1f, one call per line.
// A write run (any other call) writes "made" to its last argument, unless that is "-" (no file).
class StandIn {
 public:
  explicit StandIn(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_ / "probe");
    const std::string script = R"SH(#!/bin/sh
PATH=/usr/bin:/bin
d=$(dirname "$0")
for a in "$@"; do printf '%s\037' "$a"; done >> "$d/calls.log"
printf '\n' >> "$d/calls.log"
if [ "$1" = "-version" ]; then
  [ -f "$d/version_rc" ] && exit "$(cat "$d/version_rc")"
  echo "ffmpeg version stand-in"; exit 0
fi
input=""; prev=""; failing=0
for a in "$@"; do
  [ "$prev" = "-i" ] && input="$a"
  [ -f "$d/fail_arg" ] && [ "$a" = "$(cat "$d/fail_arg")" ] && failing=1
  prev="$a"
done
name=$(basename "$input")
if [ $# -eq 4 ] && [ "$1" = "-hide_banner" ] && [ "$2" = "-nostdin" ]; then
  if [ -f "$d/probe/$name" ]; then cat "$d/probe/$name" >&2
  elif [ -f "$d/probe_default" ]; then cat "$d/probe_default" >&2; fi
  exit 1
fi
[ -f "$d/fail_input" ] && [ "$name" = "$(cat "$d/fail_input")" ] && failing=1
for last; do :; done
# A measuring run writes no file.
if [ "$last" = "-" ]; then
  [ $failing -eq 1 ] && printf 'Invalid data found when processing input\r\n    Last message repeated 41 times\r\n' >&2 && exit 1
  exit 0
fi
[ -f "$d/squat" ] && printf 'theirs' > "$(cat "$d/squat")"
if [ -f "$d/say" ]; then
  sed "s|@OUT@|$last|g" "$d/say" >&2
  if [ -f "$d/empty_out" ]; then : > "$last"; else printf 'made' > "$last"; fi
  [ -f "$d/say_rc" ] && exit "$(cat "$d/say_rc")"
  exit 0
fi
if [ -f "$d/hold" ]; then
  printf 'part' > "$last"
  : > "$d/started.$$"
  while [ -f "$d/hold" ]; do sleep 0.02; done
fi
if [ $failing -eq 1 ]; then
  printf 'made' > "$last"
  [ -f "$d/quiet_fail" ] || printf 'first line\r\nInvalid data found when processing input\r\n[vorbis @ 0x5581] Last message repeated 5571 times\r\n' >&2
  exit 1
fi
printf 'made' > "$last"
exit 0
)SH";
    write_file(dir_ / "ffmpeg", script);
    fs::permissions(dir_ / "ffmpeg", static_cast<fs::perms>(0755));
  }
  const fs::path& dir() const { return dir_; }
  fs::path program() const { return dir_ / "ffmpeg"; }
  void set(const std::string& name, const std::string& content) const { write_file(dir_ / name, content); }
  void probe(const std::string& input_name, const std::string& text) const { set("probe/" + input_name, text); }

  // Every recorded call, each as its argument list.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(read_file(dir_ / "calls.log"));
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> args;
      std::string cur;
      for (char c : line) {
        if (c == '\x1f') {
          args.push_back(cur);
          cur.clear();
        } else {
          cur += c;
        }
      }
      out.push_back(args);
    }
    return out;
  }
  // How many write runs wait on "hold".
  int started() const {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_, ec)) n += e.path().filename().string().starts_with("started.");
    return n;
  }
  void clear_calls() const {
    std::error_code ec;
    fs::remove(dir_ / "calls.log", ec);
  }

 private:
  fs::path dir_;
};

// Makes media with the real ffmpeg from lavfi sources; false when it failed.
inline bool make_media(const fs::path& out, const std::vector<std::string>& args) {
  core::ProcessSpec spec;
  spec.argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.argv.push_back(out.string());
  spec.timeout = std::chrono::seconds(60);
  auto r = core::run_process(spec);
  return r && r->exit_code == 0;
}

// The files of a folder by name, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace ostl::media::testing
