#include "search/index_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "core/files.hpp"
#include "core/hash.hpp"
#include "core/mapped_file.hpp"
#include "core/memory.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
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

namespace {

// The file's text in order, handed to `out` a line or a folder at a time.
template <class Out>
void write_index_text(const IndexList& list, std::int64_t built_at, Out& out) {
  // Room for one entry's line: its numbers and name, or a folder line.
  std::string line;
  char* p = nullptr;
  auto room = [&](std::size_t n) {
    if (line.size() < n) line.resize(std::max(n, 2 * line.size()));
    p = line.data();
  };
  auto done = [&] { out.append(std::string_view(line.data(), static_cast<std::size_t>(p - line.data()))); };
  room(64);
  p = put_digits_signed(p, built_at);
  *p++ = '\n';
  done();
  std::string_view folder;
  bool first = true;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const IndexEntry e = list[i];
    // A folder line before the entries of each folder, which then give their names alone.
    if (first || (!e.same_folder && e.folder != folder)) {
      first = false;
      folder = e.folder;
      out.append("p\t\t\t");
      out.append(folder);
      out.append("\n");
    }
    room(e.name_text.size() + 48);
    *p++ = e.is_dir ? 'd' : 'f';
    *p++ = '\t';
    p = put_digits_signed(p, e.modified);
    *p++ = '\t';
    p = put_digits_unsigned(p, e.size);
    *p++ = '\t';
    std::memcpy(p, e.name_text.data(), e.name_text.size());
    p += e.name_text.size();
    *p++ = '\n';
    done();
  }
}

struct StringOut {
  std::string text;
  void append(std::string_view s) { text.append(s); }
};

// A file's bytes as pieces of kPiece bytes (the last one shorter), each written once it is
// full and hashed, every piece's hash keyed by the one before: so the writer holds one piece,
// and a reader of the whole file hashes it the same way (piece_hash).
constexpr std::size_t kPiece = std::size_t(1) << 20;
constexpr std::uint64_t kHashKey0 = 0x6f73746c2d696478, kHashKey1 = 0x7472696772616d73;

std::uint64_t next_piece_hash(std::uint64_t h, std::string_view piece) {
  return core::hash::siphash13_64(kHashKey0 ^ h, kHashKey1, piece);
}

std::uint64_t piece_hash(std::string_view text) {
  std::uint64_t h = 0;
  for (std::size_t at = 0; at < text.size(); at += kPiece) h = next_piece_hash(h, text.substr(at, kPiece));
  return h;
}

class PieceOut {
 public:
  explicit PieceOut(const core::store::PutPiece& put) : put_(put) { buf_.reserve(kPiece); }
  void append(std::string_view s) {
    while (!s.empty()) {
      const std::size_t n = std::min(s.size(), kPiece - buf_.size());
      buf_.append(s.substr(0, n));
      s.remove_prefix(n);
      if (buf_.size() == kPiece) flush();
    }
  }
  // Writes what is left; the hash of everything appended.
  std::uint64_t finish() {
    if (!buf_.empty()) flush();
    return hash_;
  }

 private:
  void flush() {
    hash_ = next_piece_hash(hash_, buf_);
    if (ok_) ok_ = put_(buf_);
    buf_.clear();
  }
  const core::store::PutPiece& put_;
  std::string buf_;
  std::uint64_t hash_ = 0;
  bool ok_ = true;
};

}  // namespace

std::string format_index_file(const IndexList& list, std::int64_t built_at) {
  StringOut out;
  write_index_text(list, built_at, out);
  return std::move(out.text);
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
constexpr std::uint32_t kGramsVersion = 6;
constexpr std::uint32_t kByteOrder = 0x01020304;

// The two hashes a postings file is checked by: of the index text, and of all the postings file
// holds before its closing hash.
struct GramsHashes {
  std::uint64_t text = 0;
  std::uint64_t whole = 0;
};
GramsHashes grams_hashes(std::string_view file, std::string_view text) {
  GramsHashes h;
  h.text = piece_hash(text);
  if (file.size() >= 8) h.whole = piece_hash(file.substr(0, file.size() - 8));
  return h;
}

// The postings the file holds for this index text and entry list, or nothing. The file ends
// with the hash of all that comes before; `hashes` are grams_hashes() of the same bytes.
std::optional<std::string_view> grams_payload(std::string_view file, const GramsHashes& hashes, const IndexList& list) {
  std::uint64_t sum = 0;
  if (file.size() < kGramsMagic.size() + 8) return std::nullopt;
  std::memcpy(&sum, file.data() + file.size() - 8, 8);
  file.remove_suffix(8);
  if (!file.starts_with(kGramsMagic)) return std::nullopt;
  file.remove_prefix(kGramsMagic.size());
  std::uint32_t version = 0, order = 0;
  std::uint64_t text_at = 0, entries = 0, runs = 0;
  if (!take(file, version) || !take(file, order) || !take(file, text_at) || !take(file, entries) ||
      !take(file, runs)) {
    return std::nullopt;
  }
  if (version != kGramsVersion || order != kByteOrder || entries != list.size() || runs != list.run_count()) {
    return std::nullopt;
  }
  if (text_at != hashes.text || sum != hashes.whole) return std::nullopt;
  return file;
}

// The postings file for a text of hash `text_at`, handed to `out`.
template <class Out>
void write_grams_file(const IndexList& list, std::uint64_t text_at, Out& out) {
  std::string head(kGramsMagic);
  put_u32(head, kGramsVersion);
  put_u32(head, kByteOrder);
  put_u64(head, text_at);
  put_u64(head, list.size());
  put_u64(head, list.run_count());
  out.append(head);
  list.append_grams([&](std::string_view part) { out.append(part); });
  std::string tail;
  put_u64(tail, out.finish());
  out.append(tail);
  (void)out.finish();
}

}  // namespace

std::filesystem::path grams_file_path(const std::filesystem::path& index_file) {
  std::filesystem::path p = index_file;
  p.replace_extension("grams");
  return p;
}

LoadedIndex parse_index_file(std::string bytes, std::string_view grams, std::shared_ptr<const void> keep) {
  return parse_index_text(bytes, grams, std::move(keep));
}

LoadedIndex parse_index_text(std::string_view bytes, std::string_view grams, std::shared_ptr<const void> keep) {
  LoadedIndex out;
  // The postings file's hashes are worked out on a thread of their own while the text is read.
  GramsHashes hashes;
  core::Thread hashing;
  if (!grams.empty()) {
    try {
      hashing = core::spawn_thread("index hashes", [&] { hashes = grams_hashes(grams, bytes); });
    } catch (const std::exception&) {
      hashes = grams_hashes(grams, bytes);  // no thread to be had: here, then
    }
  }
  auto list = std::make_shared<IndexList>();
  // Paths are kept as the bytes the system gave, so the file need not be UTF-8 as a whole.
  // Names are the larger part of a line; room that stays untouched costs no memory.
  list->reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')), bytes.size() * 3 / 4);
  std::string_view rest(bytes);
  std::string_view folder;  // the last folder line's, empty before one
  bool run_open = false;    // the list's last run is that folder's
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
      run_open = false;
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
      if (!run_open) list->start_run(folder);
      run_open = true;
      added = list->add_in_run(path, kind == "d", modified, size);
    } else {
      // Not what the writer makes: read as the path it spells out.
      damaged = true;
      run_open = false;
      added = list->add(std::string(folder).append(path), kind == "d", modified, size);
    }
    if (!added) damaged = true;
  }
  if (bytes.empty()) damaged = false;
  if (hashing.joinable()) hashing.join();
  std::optional<std::string_view> stored = grams.empty() ? std::nullopt : grams_payload(grams, hashes, *list);
  if (stored) {
    // Read in place: from the mapping `keep` holds, else from a copy kept with the list.
    if (!keep) {
      auto copy = std::make_shared<std::vector<std::uint64_t>>((stored->size() + 7) / 8);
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
  // Read where it lies: the list keeps copies of what it needs.
  auto text = core::MappedFile::open(path);
  if (!text) {
    LoadedIndex out;
    out.list = std::make_shared<IndexList>();
    // Missing is the normal first start; anything else is a file we could not read.
    out.damaged = text.error() != ENOENT;
    return out;
  }
  // The postings are only a faster way to what the names give: one missing or unreadable is
  // built again.
  auto grams = core::MappedFile::open(grams_file_path(path));
  if (!grams) return parse_index_text((*text)->bytes());
  const std::string_view in_place = (*grams)->bytes();
  return parse_index_text((*text)->bytes(), in_place, std::move(*grams));
}

bool save_index_file(const std::filesystem::path& path, const IndexList& list, std::int64_t built_at) {
  // Both files go out a piece at a time: a build holds its list and one piece, not the texts.
  std::uint64_t text_at = 0;
  const bool written = core::store::write_atomic_pieces(path, [&](const core::store::PutPiece& put) {
                         PieceOut out(put);
                         write_index_text(list, built_at, out);
                         text_at = out.finish();
                       }).has_value();
  if (!written) return false;
  // A postings file left from an earlier text, when this write fails, no longer fits it.
  (void)core::store::write_atomic_pieces(grams_file_path(path), [&](const core::store::PutPiece& put) {
    PieceOut out(put);
    write_grams_file(list, text_at, out);
  });
  return true;
}

}  // namespace ostl::search
