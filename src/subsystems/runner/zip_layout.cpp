#include "runner/zip_layout.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ostl::runner {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kEndRecord = 22;
constexpr std::size_t kZip64Locator = 20;
constexpr std::size_t kZip64EndRecord = 56;
constexpr std::size_t kDirectoryRecord = 46;
constexpr std::size_t kLocalHeader = 30;
constexpr std::uint64_t kMax32 = 0xFFFF'FFFFull;
constexpr std::uint64_t kMax16 = 0xFFFFull;

std::uint64_t le(std::string_view b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int k = width - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(k)]);
  return v;
}

class Reader {
 public:
  explicit Reader(const fs::path& path) : in_(path, std::ios::binary) {}
  // `n` bytes at `at`, or none when the file ends first.
  std::optional<std::string> at(std::uint64_t at, std::size_t n) {
    std::string b(n, '\0');
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(at));
    if (!in_.read(b.data(), static_cast<std::streamsize>(n))) return std::nullopt;
    return b;
  }
  // The next `n` bytes after the last read.
  std::optional<std::string> next(std::size_t n) {
    std::string b(n, '\0');
    if (!in_.read(b.data(), static_cast<std::streamsize>(n))) return std::nullopt;
    return b;
  }
  bool skip(std::uint64_t n) {
    in_.seekg(static_cast<std::streamoff>(n), std::ios::cur);
    return static_cast<bool>(in_);
  }

 private:
  std::ifstream in_;
};

struct Directory {
  std::uint64_t start = 0;  // where the directory lies in the file
  std::uint64_t end = 0;    // where it ends: the (Zip64) end record
  std::uint64_t leading = 0;
  std::uint64_t entries = 0;
};

// The end record: the last one in the file whose comment ends the file, else the last one at
// all (as unzip reads an archive with bytes after it); then the Zip64 records before it.
std::optional<Directory> find_directory(Reader& r, std::uint64_t size) {
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, kEndRecord + 65535 + kZip64Locator + kZip64EndRecord);
  const std::uint64_t base = size - tail_size;
  auto tail = r.at(base, static_cast<std::size_t>(tail_size));
  if (!tail || tail->size() < kEndRecord) return std::nullopt;
  const std::string& b = *tail;
  std::optional<std::size_t> found;
  for (std::size_t at = b.size() - kEndRecord + 1; at-- > 0;) {
    if (b.compare(at, 4, "PK\x05\x06") != 0) continue;
    if (!found) found = at;
    if (at + kEndRecord + le(b, at + 20, 2) == b.size()) {
      found = at;
      break;
    }
  }
  if (!found) return std::nullopt;
  const std::size_t at = *found;
  Directory d;
  std::uint64_t entries = le(b, at + 10, 2), cd_size = le(b, at + 12, 4), cd_offset = le(b, at + 16, 4);
  d.end = base + at;
  if ((entries == kMax16 || cd_size == kMax32 || cd_offset == kMax32) && at >= kZip64Locator &&
      b.compare(at - kZip64Locator, 4, "PK\x06\x07") == 0) {
    // Zip64: the locator says where the Zip64 end record was written; found just before the
    // locator, the difference is the leading bytes.
    const std::uint64_t recorded = le(b, at - kZip64Locator + 8, 8);
    const std::uint64_t locator = base + at - kZip64Locator;
    std::optional<std::string> rec;
    std::uint64_t rec_at = 0;
    if (locator >= kZip64EndRecord) {
      rec_at = locator - kZip64EndRecord;
      rec = r.at(rec_at, kZip64EndRecord);
    }
    if (!rec || rec->compare(0, 4, "PK\x06\x06") != 0) {
      rec_at = recorded;  // a record with extensible data: only where it says, with nothing in front
      rec = recorded < size ? r.at(recorded, kZip64EndRecord) : std::nullopt;
      if (!rec || rec->compare(0, 4, "PK\x06\x06") != 0) return std::nullopt;
    }
    if (rec_at < recorded) return std::nullopt;
    d.leading = rec_at - recorded;
    d.end = rec_at;
    entries = le(*rec, 32, 8);
    cd_size = le(*rec, 40, 8);
    cd_offset = le(*rec, 48, 8);
    if (cd_offset > d.end || cd_size > d.end - cd_offset || d.leading > d.end - cd_offset - cd_size) return std::nullopt;
    d.start = cd_offset + d.leading;
  } else {
    if (cd_offset > d.end || cd_size > d.end - cd_offset) return std::nullopt;
    d.leading = d.end - (cd_offset + cd_size);
    d.start = cd_offset + d.leading;
  }
  d.entries = entries;
  return d;
}

struct Range {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// The Zip64 extra field's values, in its order, for the fields the record marks as too large.
bool read_zip64(std::string_view extra, std::uint64_t& compressed, std::uint64_t& offset, std::uint64_t uncompressed) {
  const bool need_u = uncompressed == kMax32, need_c = compressed == kMax32, need_o = offset == kMax32;
  if (!need_u && !need_c && !need_o) return true;
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint64_t id = le(extra, at, 2), len = le(extra, at + 2, 2);
    if (at + 4 + len > extra.size()) break;
    if (id == 0x0001) {
      std::size_t p = at + 4;
      const std::size_t end = at + 4 + len;
      auto take = [&](std::uint64_t& v) {
        if (p + 8 > end) return false;
        v = le(extra, p, 8);
        p += 8;
        return true;
      };
      std::uint64_t ignored = 0;
      if (need_u && !take(ignored)) return false;
      if (need_c && !take(compressed)) return false;
      if (need_o && !take(offset)) return false;
      return true;
    }
    at += 4 + len;
  }
  return false;
}

}  // namespace

std::expected<ZipLayout, ZipLayoutFault> read_zip_layout(const fs::path& archive) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(archive, ec);
  if (ec) return std::unexpected(ZipLayoutFault::damaged);
  Reader r(archive);
  auto dir = find_directory(r, size);
  if (!dir) return std::unexpected(ZipLayoutFault::damaged);
  // Each record takes at least 46 bytes: a count the directory can't hold is damage, found
  // before anything is gathered for it.
  if (dir->entries > (dir->end - dir->start) / kDirectoryRecord) return std::unexpected(ZipLayoutFault::damaged);

  std::uint64_t at = dir->start;
  struct Record {
    std::uint64_t local = 0;
    std::uint64_t compressed = 0;
  };
  std::vector<Record> records;
  records.reserve(static_cast<std::size_t>(dir->entries));
  if (!r.at(at, 0)) return std::unexpected(ZipLayoutFault::damaged);
  for (std::uint64_t i = 0; i < dir->entries; ++i) {
    auto head = r.next(kDirectoryRecord);
    if (!head || head->compare(0, 4, "PK\x01\x02") != 0) return std::unexpected(ZipLayoutFault::damaged);
    const std::uint64_t name_len = le(*head, 28, 2), extra_len = le(*head, 30, 2), comment_len = le(*head, 32, 2);
    at += kDirectoryRecord + name_len + extra_len + comment_len;
    if (at > dir->end) return std::unexpected(ZipLayoutFault::damaged);
    Record rec{le(*head, 42, 4), le(*head, 20, 4)};
    if (!r.skip(name_len)) return std::unexpected(ZipLayoutFault::damaged);
    auto extra = r.next(static_cast<std::size_t>(extra_len));
    if (!extra || !r.skip(comment_len)) return std::unexpected(ZipLayoutFault::damaged);
    if (!read_zip64(*extra, rec.compressed, rec.local, le(*head, 24, 4))) return std::unexpected(ZipLayoutFault::damaged);
    records.push_back(rec);
  }
  std::vector<Range> ranges;
  ranges.reserve(records.size());
  for (const Record& rec : records) {
    // Offsets count from the archive's own start.
    if (rec.local > dir->start - dir->leading) return std::unexpected(ZipLayoutFault::outside);
    const std::uint64_t local = rec.local + dir->leading;
    if (local + kLocalHeader > dir->start) return std::unexpected(ZipLayoutFault::outside);
    auto head = r.at(local, kLocalHeader);
    if (!head || head->compare(0, 4, "PK\x03\x04") != 0) return std::unexpected(ZipLayoutFault::damaged);
    const std::uint64_t data = local + kLocalHeader + le(*head, 26, 2) + le(*head, 28, 2);
    if (data > dir->start || rec.compressed > dir->start - data) return std::unexpected(ZipLayoutFault::outside);
    ranges.push_back({local, data + rec.compressed});
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].begin < ranges[i - 1].end) return std::unexpected(ZipLayoutFault::overlap);
  }
  return ZipLayout{dir->leading, dir->entries};
}

}  // namespace ostl::runner
