#pragma once
// The index file "search-index.txt" and the postings file beside it, written and read.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace ostl::search {

class IndexList;

// The file's text: the build time, then for each folder run a folder line ("p", three TABs and
// the folder part) and one line per entry naming it within that folder. Lines of whole paths,
// with no folder line before them, read as well.
std::string format_index_file(const IndexList& list, std::int64_t built_at);

// The postings file beside the index file: the list's trigram postings as held in memory, tied
// to the index file's text by its hash, so that a load reads them instead of building them.
// A file of another version, for another text, or damaged is not used: the load builds them.
std::filesystem::path grams_file_path(const std::filesystem::path& index_file);

struct LoadedIndex {
  std::shared_ptr<const IndexList> list;
  std::int64_t built_at = 0;
  // The file is there but does not hold what a build writes (not UTF-8, a bad time line, a
  // line that isn't an entry): it is kept as .bad and the index is rebuilt soon.
  bool damaged = false;
  // The postings came from the postings file.
  bool grams_read = false;
};
// Reads `bytes` as the index file, with `grams` the postings file's bytes (or nothing); what
// does not fit is skipped or read as 0. The postings are read where they lie when `keep` holds
// `grams` (page-aligned, as a mapping is), else from a copy.
LoadedIndex parse_index_file(std::string bytes, std::string_view grams = {}, std::shared_ptr<const void> keep = {});
LoadedIndex parse_index_text(std::string_view bytes, std::string_view grams = {}, std::shared_ptr<const void> keep = {});
// Reads the file at `path` and its postings file: a missing or unreadable index file gives an
// empty list and time 0.
LoadedIndex load_index_file(const std::filesystem::path& path);
// Writes the index file and then its postings file, each replaced whole and written a piece at
// a time; false when the index file could not be written.
bool save_index_file(const std::filesystem::path& path, const IndexList& list, std::int64_t built_at);

// The signed decimals of the file: an optional sign, then digits only.
bool parse_signed(std::string_view s, std::int64_t& out);

}  // namespace ostl::search
