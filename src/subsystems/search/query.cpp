/*
 * Ranks the entries of an index list against a query and turns the hits into the JSON answer. The
 * answer takes one snapshot of the list, prepares the query, ranks, then reads each hit's entry
 * back by its position. Ranking tries the narrower ways in turn and ends with the sweep, which
 * needs neither a sealed list nor a typed word.
 */
#include "search/query.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "search/postings_rank.hpp"
#include "search/sweep.hpp"

namespace ostl::search {

std::vector<Hit> rank_entries(const IndexList& list, const Query& q, RankWay way) {
  if (way == RankWay::fastest && list.sealed() && !q.words.empty()) {
    // An empty vector still counts as an answer and ends the search; only an empty optional passes
    // on to the next way.
    if (auto hits = rank_by_lengths(list, q)) return std::move(*hits);
    if (auto hits = rank_by_starts(list, q)) return std::move(*hits);
    if (auto hits = rank_by_tiers(list, q)) return std::move(*hits);
  }
  if (way != RankWay::sweep && list.sealed() && !q.words.empty()) {
    // Forced only when the caller asked for postings; under `fastest` it may decline on cost and
    // leave the work to the sweep.
    if (auto hits = rank_by_postings(list, q, way == RankWay::postings)) return std::move(*hits);
  }
  return rank_by_sweep(list, q);
}

std::string folder_label(const IndexEntry& e, std::string_view profile) {
  std::string_view folder = e.folder_part();
  while (!folder.empty() && kPathSeparators.find(folder.back()) != std::string_view::npos) folder.remove_suffix(1);
  // Stops at one character so that a profile of "/" stays "/": emptied, it would fail the test
  // below and no folder would be shortened.
  while (!profile.empty() && profile.size() > 1 && kPathSeparators.find(profile.back()) != std::string_view::npos) {
    profile.remove_suffix(1);
  }
  // Below the profile only at a whole folder name: /home/anna2 is not inside /home/anna.
  if (!profile.empty() && folder.starts_with(profile) &&
      (folder.size() == profile.size() || kPathSeparators.find(folder[profile.size()]) != std::string_view::npos ||
       kPathSeparators.find(profile.back()) != std::string_view::npos)) {
    std::string_view rest = folder.substr(profile.size());
    while (!rest.empty() && kPathSeparators.find(rest.front()) != std::string_view::npos) rest.remove_prefix(1);
    if (rest.empty()) return "Your folder";
    std::string out;
    // Each separator gives its own joiner, so "a//b" shows an empty part between two of them.
    for (char c : rest) {
      if (kPathSeparators.find(c) != std::string_view::npos) out += " \u203a ";
      else out.push_back(c);
    }
    return out;
  }
  return std::string(folder);
}

std::string hit_path_text(std::string_view path) { return core::path_to_text(core::path_from_utf8(path)); }

std::string hit_path_bytes(std::string_view text) { return core::path_to_utf8(core::path_from_text(text)); }

nlohmann::ordered_json search_query_answer(const Index& index, std::string_view typed, std::string_view kind,
                                           std::int64_t now, std::string_view profile) {
  // Held to the end, since hit positions mean something only in the list that was ranked.
  const std::shared_ptr<const IndexList> list = index_snapshot(index);
  const Query q = prepare_query(typed, kind, now);
  const std::vector<Hit> hits = rank_entries(*list, q);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const Hit& h : hits) {
    const IndexEntry e = (*list)[h.position];
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    // What the user reads is repaired; the path keeps the bytes.
    row["path"] = hit_path_text(e.path());
    row["name"] = core::text::repair_utf8(e.name());
    row["folder"] = core::text::repair_utf8(folder_label(e, profile));
    row["isDir"] = e.is_dir;
    row["modified"] = e.modified;
    row["size"] = e.size;
    rows.push_back(std::move(row));
  }
  out["hits"] = std::move(rows);
  // Counts the whole list, not the matches.
  out["total"] = static_cast<std::uint64_t>(list->size());
  out["building"] = index.building();
  out["builtAt"] = index.built_at();
  return out;
}

}  // namespace ostl::search
