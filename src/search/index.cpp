#include "search/index.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/files.hpp"
#include "core/text.hpp"

namespace ostl::search {

namespace {

constexpr std::size_t kBlock = 1 << 20;

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool has_ascii_upper(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

std::uint32_t name_start_of(std::string_view path) {
  const std::size_t cut = path.find_last_of(kPathSeparators);
  return cut == std::string_view::npos ? 0 : static_cast<std::uint32_t>(cut + 1);
}

char* put_digits_signed(char* p, std::int64_t v) {
  // Digits are written backwards into a small buffer, then copied.
  char buf[24];
  char* e = buf + sizeof buf;
  char* b = e;
  const bool neg = v < 0;
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  do {
    *--b = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (neg) *--b = '-';
  std::memcpy(p, b, static_cast<std::size_t>(e - b));
  return p + (e - b);
}

char* put_digits_unsigned(char* p, std::uint64_t u) {
  char buf[24];
  char* e = buf + sizeof buf;
  char* b = e;
  do {
    *--b = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  std::memcpy(p, b, static_cast<std::size_t>(e - b));
  return p + (e - b);
}

}  // namespace

const char* Arena::put(std::string_view bytes) {
  if (bytes.empty()) return "";
  if (bytes.size() > left_) {
    const std::size_t n = std::max(kBlock, bytes.size());
    blocks_.push_back(std::make_unique<char[]>(n));
    cur_ = blocks_.back().get();
    left_ = n;
    held_ += n;
  }
  char* at = cur_;
  std::memcpy(at, bytes.data(), bytes.size());
  cur_ += bytes.size();
  left_ -= bytes.size();
  return at;
}

void Arena::adopt(std::unique_ptr<char[]> block, std::size_t size) {
  // Kept before the current block so that put() goes on filling it.
  blocks_.insert(blocks_.begin(), std::move(block));
  held_ += size;
}

void Arena::absorb(Arena&& other) {
  for (auto& b : other.blocks_) blocks_.insert(blocks_.begin(), std::move(b));
  held_ += other.held_;
  other.blocks_.clear();
  other.cur_ = nullptr;
  other.left_ = 0;
  other.held_ = 0;
}

void IndexList::add_in(Arena& bytes, std::string_view text, bool is_dir, std::int64_t modified,
                       std::uint64_t size) {
  const char* path = bytes.put(text);
  const auto len = static_cast<std::uint32_t>(text.size());
  const std::string_view p(path, len);
  const std::uint32_t start = name_start_of(p);
  const std::string_view name = p.substr(start);
  const char* lower = path + start;
  std::uint32_t lower_len = static_cast<std::uint32_t>(name.size());
  if (!is_ascii(name)) {
    const std::string l = core::text::to_lower(name);
    lower = bytes.put(l);
    lower_len = static_cast<std::uint32_t>(l.size());
  } else if (has_ascii_upper(name)) {
    const std::string l = core::text::ascii_lower(name);
    lower = bytes.put(l);
  }
  bool same = false;
  if (!records_.empty()) {
    const Record& prev = records_.back();
    same = prev.name_start == start && (start == 0 || std::memcmp(prev.path, path, start) == 0);
  }
  records_.push_back(Record{path, lower, modified, size, len, start, lower_len, is_dir, same});
}

void IndexList::append(IndexList&& other) {
  if (other.records_.empty()) {
    arena_.absorb(std::move(other.arena_));
    return;
  }
  other.records_.front().same_folder = false;
  records_.insert(records_.end(), other.records_.begin(), other.records_.end());
  arena_.absorb(std::move(other.arena_));
  other.records_.clear();
}

void IndexList::break_run() {
  if (!records_.empty()) records_.back().same_folder = false;
}

void IndexList::truncate(std::size_t n) {
  if (records_.size() > n) records_.resize(n);
}

void IndexList::shrink() { records_.shrink_to_fit(); }

std::string format_index_file(const IndexList& list, std::int64_t built_at) {
  std::size_t total = 24;
  for (std::size_t i = 0; i < list.size(); ++i) total += list[i].path.size() + 48;
  std::string out;
  out.resize(total);
  char* p = out.data();
  p = put_digits_signed(p, built_at);
  *p++ = '\n';
  for (std::size_t i = 0; i < list.size(); ++i) {
    const IndexEntry e = list[i];
    *p++ = e.is_dir ? 'd' : 'f';
    *p++ = '\t';
    p = put_digits_signed(p, e.modified);
    *p++ = '\t';
    p = put_digits_unsigned(p, e.size);
    *p++ = '\t';
    std::memcpy(p, e.path.data(), e.path.size());
    p += e.path.size();
    *p++ = '\n';
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

bool parse_signed(std::string_view s, std::int64_t& out) {
  out = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  std::uint64_t u = 0;
  const std::uint64_t limit = neg ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const unsigned d = static_cast<unsigned>(c - '0');
    if (u > (limit - d) / 10) return false;
    u = u * 10 + d;
  }
  out = neg ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
  return true;
}

bool parse_unsigned(std::string_view s, std::uint64_t& out) {
  out = 0;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint64_t u = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const unsigned d = static_cast<unsigned>(c - '0');
    if (u > (kMax - d) / 10) return false;
    u = u * 10 + d;
  }
  out = u;
  return true;
}

LoadedIndex parse_index_file(std::string bytes) {
  LoadedIndex out;
  auto list = std::make_shared<IndexList>();
  if (!core::text::valid_utf8(bytes)) {
    out.list = std::move(list);
    out.damaged = true;
    return out;
  }
  std::string_view rest(bytes);
  bool first = true;
  // What our writer makes: every line ends with LF, nothing but entries after the time.
  bool damaged = !bytes.empty() && bytes.back() != '\n';
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (first) {
      first = false;
      if (!parse_signed(line, out.built_at)) damaged = true;
      continue;
    }
    const std::size_t t1 = line.find('\t');
    const std::size_t t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
    const std::size_t t3 = t2 == std::string_view::npos ? t2 : line.find('\t', t2 + 1);
    if (t3 == std::string_view::npos) {
      damaged = true;
      continue;
    }
    const std::string_view kind = line.substr(0, t1);
    std::int64_t modified = 0;
    std::uint64_t size = 0;
    if (!parse_signed(line.substr(t1 + 1, t2 - t1 - 1), modified)) damaged = true;
    if (!parse_unsigned(line.substr(t2 + 1, t3 - t2 - 1), size)) damaged = true;
    if (kind != "d" && kind != "f") damaged = true;
    list->add(line.substr(t3 + 1), kind == "d", modified, size);
  }
  if (bytes.empty()) damaged = false;
  list->shrink();
  out.list = std::move(list);
  out.damaged = damaged;
  return out;
}

LoadedIndex load_index_file(const std::filesystem::path& path) {
  auto bytes = core::files::read_bytes(path);
  if (!bytes) {
    LoadedIndex out;
    out.list = std::make_shared<IndexList>();
    // Missing is the normal first start; anything else is a file we could not read.
    out.damaged = bytes.error() != ENOENT;
    return out;
  }
  return parse_index_file(std::move(*bytes));
}

Index::Index(std::filesystem::path file) : path_(std::move(file)), entries_(std::make_shared<IndexList>()) {}

std::shared_ptr<const IndexList> Index::snapshot() const {
  std::shared_lock g(entries_mu_);
  return entries_;
}

void Index::publish(std::shared_ptr<const IndexList> list) {
  std::shared_ptr<const IndexList> old;
  {
    std::unique_lock g(entries_mu_);
    old = std::exchange(entries_, std::move(list));
  }
  // The old list is freed here, outside the lock, when this was its last holder.
}

std::int64_t Index::built_at() const {
  std::lock_guard g(built_mu_);
  return built_at_;
}

void Index::set_built_at(std::int64_t t) {
  std::lock_guard g(built_mu_);
  built_at_ = t;
}

std::shared_ptr<const IndexList> index_snapshot(const Index& index) { return index.snapshot(); }

}  // namespace ostl::search
