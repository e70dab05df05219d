// The compound file container of Excel 97-2003 workbooks.
#include "docs/compound_file.hpp"

#include <algorithm>
#include <cstring>

#include "docs/sheet_parts.hpp"

namespace ostl::docs {

namespace {

using namespace sheet_parts;

// Values up to this one are taken as sector numbers; the ones above it are markers, such as the
// two below. Being a sector number says nothing about lying inside the file, which is checked
// separately.
constexpr std::uint32_t kMaxRegSect = 0xFFFFFFFA;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

}  // namespace

// The steps depend on each other: the header locates the FAT, the FAT is needed to follow the
// directory and mini FAT chains, and the directory's root entry locates the mini stream. An input
// that is too short or has the wrong signature is not_found; a fault after that is damaged.
std::expected<CompoundFile, CompoundFile::Error> CompoundFile::parse(std::string bytes) {
  static constexpr unsigned char kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (bytes.size() < 512 || std::memcmp(bytes.data(), kMagic, 8) != 0) return std::unexpected(Error::not_found);
  CompoundFile cf;
  // The shifts are powers of two: 9 means sectors of 512 bytes, 12 means 4096, and the mini shift
  // of 6 means 64. Other combinations are refused, so later code can rely on these sizes.
  const std::uint16_t major = le16(bytes, 26), shift = le16(bytes, 30), mini_shift = le16(bytes, 32);
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12)) || mini_shift != 6)
    return std::unexpected(Error::damaged);
  cf.sector_size_ = std::size_t{1} << shift;
  // A last sector cut short reads as zeros; a chain that reaches past the end still fails.
  if (bytes.size() % cf.sector_size_) bytes.resize(bytes.size() + cf.sector_size_ - bytes.size() % cf.sector_size_);
  cf.bytes_ = std::move(bytes);
  // The header takes up the first sector-sized block and isn't counted: 5120 bytes at 512 each
  // hold 9 sectors, numbered 0 to 8. The padding above makes the division exact and guarantees at
  // least one block, so the subtraction can't wrap.
  cf.sectors_ = cf.bytes_.size() / cf.sector_size_ - 1;
  const std::string_view h(cf.bytes_.data(), 512);
  cf.mini_cutoff_ = le32(h, 56);

  // FAT sector numbers: 109 in the header, the rest in the DIFAT chain.
  const std::uint32_t fat_count = le32(h, 44);
  // The FAT can't have more sectors than the file, which bounds the list built below before
  // anything is collected.
  if (fat_count > cf.sectors_) return std::unexpected(Error::damaged);
  std::vector<std::uint32_t> fat_sectors;
  for (std::size_t i = 0; i < 109 && fat_sectors.size() < fat_count; ++i) {
    const std::uint32_t s = le32(h, 76 + 4 * i);
    if (s <= kMaxRegSect) fat_sectors.push_back(s);
  }
  std::vector<bool> seen(cf.sectors_, false);
  // The last number in a DIFAT sector is the link to the next one, so a 512-byte sector lists 127
  // FAT sectors.
  const std::size_t per_difat = cf.sector_size_ / 4 - 1;
  for (std::uint32_t d = le32(h, 68); fat_sectors.size() < fat_count && d <= kMaxRegSect;) {
    // A sector met twice means the chain loops; without this test a crafted or broken link could
    // be followed again and again.
    if (d >= cf.sectors_ || seen[d]) return std::unexpected(Error::damaged);
    seen[d] = true;
    const std::string_view sec = cf.sector(d);
    for (std::size_t i = 0; i < per_difat && fat_sectors.size() < fat_count; ++i) {
      const std::uint32_t s = le32(sec, 4 * i);
      if (s <= kMaxRegSect) fat_sectors.push_back(s);
    }
    d = le32(sec, 4 * per_difat);
  }
  if (fat_sectors.size() < fat_count) return std::unexpected(Error::damaged);
  for (std::uint32_t s : fat_sectors) {
    if (s >= cf.sectors_) return std::unexpected(Error::damaged);
    const std::string_view sec = cf.sector(s);
    // The order of the FAT sectors matters, because an entry's position is the sector it
    // describes: fat_[s] is the sector that follows s.
    for (std::size_t i = 0; i < cf.sector_size_ / 4; ++i) cf.fat_.push_back(le32(sec, 4 * i));
  }

  auto dir = cf.chain_bytes(cf.fat_, le32(h, 48), std::nullopt, false);
  // Directory entries are 128 bytes, and the first is the root. Requiring it here lets the later
  // reads of entry 0 go unchecked.
  if (!dir || dir->size() < 128) return std::unexpected(Error::damaged);
  cf.directory_ = std::move(*dir);
  if (static_cast<unsigned char>(cf.directory_[66]) != 5) return std::unexpected(Error::damaged);

  const std::uint32_t minifat_start = le32(h, 60);
  if (minifat_start != kEndOfChain && minifat_start != kNoStream) {
    auto mf = cf.chain_bytes(cf.fat_, minifat_start, std::nullopt, false);
    if (!mf) return std::unexpected(Error::damaged);
    for (std::size_t i = 0; i + 4 <= mf->size(); i += 4) cf.minifat_.push_back(le32(*mf, i));
    const std::uint32_t root_start = le32(cf.directory_, 116);
    if (root_start <= kMaxRegSect) {
      // For the root entry, start and size describe the mini stream, which itself lies in regular
      // sectors. It therefore has to be loaded through the FAT before small streams can be read.
      auto ms = cf.chain_bytes(cf.fat_, root_start, cf.entry_size(0), false);
      if (!ms) return std::unexpected(Error::damaged);
      cf.mini_stream_ = std::move(*ms);
    }
  }
  return cf;
}

// Walks the tree of entries below the root, starting from its child link at offset 76 and
// following the two sibling links at 68 and 72. Child links of other entries aren't followed, so a
// stream inside a nested storage isn't found. The walk doesn't rely on the tree being sorted; it
// visits entries until a name matches.
std::expected<std::string, CompoundFile::Error> CompoundFile::stream(std::u16string_view name) const {
  const std::size_t entries = directory_.size() / 128;
  std::vector<bool> visited(entries, false);
  std::vector<std::uint32_t> stack{le32(directory_, 76)};
  while (!stack.empty()) {
    const std::uint32_t e = stack.back();
    stack.pop_back();
    // The "no entry" marker is far above the entry count and drops out here too. The visited list
    // ends walks through looping links.
    if (e >= entries || visited[e]) continue;
    visited[e] = true;
    const std::size_t at = std::size_t{e} * 128;
    stack.push_back(le32(directory_, at + 68));
    stack.push_back(le32(directory_, at + 72));
    if (static_cast<unsigned char>(directory_[at + 66]) != 2) continue;
    const std::size_t len = le16(directory_, at + 64);
    // The stored length is in bytes and includes the closing zero: an 8-letter name has 18, and 18
    // / 2 - 1 = 8. The limit of 64 keeps the comparison inside the name field.
    if (len < 2 || len > 64 || len % 2 || len / 2 - 1 != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      char16_t c = static_cast<char16_t>(le16(directory_, at + 2 * i));
      // Only the letters a to z are folded; other characters must match exactly.
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
      char16_t w = name[i];
      if (w >= u'a' && w <= u'z') w = static_cast<char16_t>(w - u'a' + u'A');
      same = c == w;
    }
    if (!same) continue;
    const std::uint64_t size = entry_size(e);
    const std::uint32_t start = le32(directory_, at + 116);
    // Streams smaller than the cutoff live in 64-byte pieces of the mini stream and are chained by
    // the mini FAT. With a cutoff of 4096, a stream of exactly 4096 bytes is already in regular
    // sectors.
    auto data = size < mini_cutoff_ ? chain_bytes(minifat_, start, size, true) : chain_bytes(fat_, start, size, false);
    if (!data) return std::unexpected(Error::damaged);
    return std::move(*data);
  }
  return std::unexpected(Error::not_found);
}

// The added one skips the header block. Callers must check that s is below sectors_ first; the
// view points into bytes_ and is valid only while that stays unchanged.
std::string_view CompoundFile::sector(std::uint32_t s) const {
  return std::string_view(bytes_).substr((std::size_t{s} + 1) * sector_size_, sector_size_);
}

std::uint64_t CompoundFile::entry_size(std::uint32_t e) const {
  const std::uint64_t size = le64(directory_, std::size_t{e} * 128 + 120);
  return sector_size_ == 512 ? (size & 0xFFFFFFFFu) : size;  // version 3 keeps only the low half
}

std::optional<std::string> CompoundFile::chain_bytes(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                                     std::optional<std::uint64_t> size, bool mini) const {
  const std::size_t limit = mini ? mini_stream_.size() / 64 : sectors_;
  std::string out;
  // An empty stream has no chain to follow, so its start value isn't looked at. A missing size
  // doesn't compare equal to 0 and goes on to read the whole chain.
  if (size == 0) return out;
  // Taking the smaller of the two lengths lets one comparison below guard both the table lookup
  // and the sector read. It also catches markers other than the end of chain, which are too large
  // to be an index.
  std::vector<bool> seen(std::min(table.size(), limit), false);
  for (std::uint32_t s = start; s != kEndOfChain;) {
    if (s >= seen.size() || seen[s]) return std::nullopt;
    seen[s] = true;
    if (mini) out.append(mini_stream_, std::size_t{s} * 64, 64);
    else out.append(sector(s));
    // Stops as soon as enough bytes are there, so the link after the last needed sector isn't
    // judged.
    if (size && out.size() >= *size) break;
    s = table[s];
  }
  if (size) {
    // Checked before the resize, which can then only shorten the text; a huge declared size fails
    // instead of allocating memory.
    if (out.size() < *size) return std::nullopt;
    out.resize(static_cast<std::size_t>(*size));
  }
  return out;
}

}  // namespace ostl::docs
