#include "search/index_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "core/files.hpp"
#include "core/hash.hpp"
#include "core/mapped_file.hpp"
#include "core/memory.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "search/index.hpp"
#include "search/native_bytes.hpp"

namespace ostl::search {

namespace {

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

std::string format_index_file(const IndexList& list, std::int64_t built_at) {
  std::size_t total = 24;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const IndexEntry e = list[i];
    total += e.name_text.size() + 48;
    if (!e.same_folder) total += e.folder.size() + 8;
  }
  std::string out;
  // Written in place: the text is far larger than a zero fill is worth.
  out.resize_and_overwrite(total, [&](char* const start, std::size_t) {
    core::prefer_large_pages(start, total);
    char* p = start;
    p = put_digits_signed(p, built_at);
    *p++ = '\n';
    std::string_view folder;
    bool first = true;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const IndexEntry e = list[i];
      // A folder line before the entries of each folder, which then give their names alone.
      if (first || (!e.same_folder && e.folder != folder)) {
        first = false;
        folder = e.folder;
        std::memcpy(p, "p\t\t\t", 4);
        p += 4;
        std::memcpy(p, folder.data(), folder.size());
        p += folder.size();
        *p++ = '\n';
      }
      *p++ = e.is_dir ? 'd' : 'f';
      *p++ = '\t';
      p = put_digits_signed(p, e.modified);
      *p++ = '\t';
      p = put_digits_unsigned(p, e.size);
      *p++ = '\t';
      std::memcpy(p, e.name_text.data(), e.name_text.size());
      p += e.name_text.size();
      *p++ = '\n';
    }
    return static_cast<std::size_t>(p - start);
  });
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

namespace {

constexpr std::string_view kGramsMagic = "ostlgram";
// Raised whenever what the postings file holds, or how the postings are made, changes.
constexpr std::uint32_t kGramsVersion = 3;
constexpr std::uint32_t kByteOrder = 0x01020304;
constexpr std::uint64_t kHashKey0 = 0x6f73746c2d696478, kHashKey1 = 0x7472696772616d73;

std::uint64_t text_hash(std::string_view text) { return core::hash::siphash13_64(kHashKey0, kHashKey1, text); }

// The postings the file holds for this index text and entry list, or nothing.
std::optional<std::string_view> grams_payload(std::string_view file, std::string_view text, const IndexList& list) {
  if (!file.starts_with(kGramsMagic)) return std::nullopt;
  file.remove_prefix(kGramsMagic.size());
  std::uint32_t version = 0, order = 0;
  std::uint64_t text_at = 0, entries = 0, runs = 0, payload_at = 0;
  if (!take(file, version) || !take(file, order) || !take(file, text_at) || !take(file, entries) ||
      !take(file, runs) || !take(file, payload_at)) {
    return std::nullopt;
  }
  if (version != kGramsVersion || order != kByteOrder || entries != list.size() || runs != list.run_count()) {
    return std::nullopt;
  }
  if (text_at != text_hash(text) || payload_at != text_hash(file)) return std::nullopt;
  return file;
}

}  // namespace

std::filesystem::path grams_file_path(const std::filesystem::path& index_file) {
  std::filesystem::path p = index_file;
  p.replace_extension("grams");
  return p;
}

std::string format_grams_file(const IndexList& list, std::string_view index_text) {
  std::string out;
  out.reserve(64 + list.name_grams().bytes_held() + list.folder_grams().bytes_held() + 32);
  out.append(kGramsMagic);
  put_u32(out, kGramsVersion);
  put_u32(out, kByteOrder);
  put_u64(out, text_hash(index_text));
  put_u64(out, list.size());
  put_u64(out, list.run_count());
  const std::size_t hash_at = out.size();
  put_u64(out, 0);
  // The payload goes straight after the header, and its hash into the header once it is there:
  // no second copy of postings that can run to a hundred megabytes.
  list.append_grams(out);
  const std::uint64_t payload_hash = text_hash(std::string_view(out).substr(hash_at + 8));
  std::memcpy(out.data() + hash_at, &payload_hash, sizeof payload_hash);
  return out;
}

LoadedIndex parse_index_file(std::string bytes, std::string_view grams, std::shared_ptr<const void> keep) {
  LoadedIndex out;
  auto list = std::make_shared<IndexList>();
  // Paths are kept as the bytes the system gave, so the file need not be UTF-8 as a whole.
  // Names are the larger part of a line; room that stays untouched costs no memory.
  list->reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')), bytes.size() * 3 / 4);
  std::string_view rest(bytes);
  std::string_view folder;  // the last folder line's, empty before one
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
    if (kind == "p") {
      // The folder of the lines that follow: a whole folder part, with its closing separator.
      folder = line.substr(t3 + 1);
      if (folder.empty() || folder.back() != kPathSeparators[0]) damaged = true;
      continue;
    }
    std::int64_t modified = 0;
    std::uint64_t size = 0;
    if (!parse_signed(line.substr(t1 + 1, t2 - t1 - 1), modified)) damaged = true;
    if (const auto v = core::text::parse_unsigned(line.substr(t2 + 1, t3 - t2 - 1))) size = *v;
    else damaged = true;
    if (kind != "d" && kind != "f") damaged = true;
    const std::string_view path = line.substr(t3 + 1);
    bool added = false;
    if (folder.empty()) {
      added = list->add(path, kind == "d", modified, size);
    } else if (path.find_first_of(kPathSeparators) == std::string_view::npos) {
      added = list->add_parts(folder, path, kind == "d", modified, size);
    } else {
      // Not what the writer makes: read as the path it spells out.
      damaged = true;
      added = list->add(std::string(folder).append(path), kind == "d", modified, size);
    }
    if (!added) damaged = true;
  }
  if (bytes.empty()) damaged = false;
  std::optional<std::string_view> stored = grams.empty() ? std::nullopt : grams_payload(grams, bytes, *list);
  if (stored) {
    // Read in place: from the mapping `keep` holds, else from a copy kept with the list.
    if (!keep) {
      auto copy = std::make_shared<std::vector<std::uint32_t>>((stored->size() + 3) / 4);
      std::memcpy(copy->data(), stored->data(), stored->size());
      stored = std::string_view(reinterpret_cast<const char*>(copy->data()), stored->size());
      keep = std::move(copy);
    }
    out.grams_read = list->seal_with_grams(*stored, std::move(keep));
  }
  else list->seal();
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
  // The postings are only a faster way to what the names give: one missing or unreadable is
  // built again.
  auto grams = core::MappedFile::open(grams_file_path(path));
  if (!grams) return parse_index_file(std::move(*bytes));
  const std::string_view in_place = (*grams)->bytes();
  return parse_index_file(std::move(*bytes), in_place, std::move(*grams));
}

bool save_index_file(const std::filesystem::path& path, const IndexList& list, std::int64_t built_at) {
  const std::string text = format_index_file(list, built_at);
  if (!core::store::write_atomic(path, text)) return false;
  // A postings file left from an earlier text, when this write fails, no longer fits it.
  (void)core::store::write_atomic(grams_file_path(path), format_grams_file(list, text));
  return true;
}

}  // namespace ostl::search
