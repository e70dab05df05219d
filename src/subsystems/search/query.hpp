#pragma once
// The ranked query: the best 60 hits of the entry list by the way likely fastest, and the answer
// the page reads.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "search/index.hpp"
#include "search/score.hpp"

namespace ostl::search {

// How rank_entries finds the hits: by a sweep over every name, led by the trigram postings of
// one word (of a sealed list), or whichever is likely faster, which on a sealed list first
// tries the names that start with a lone word, then the entries by how many of the words their
// name may hold, each stopping once the rest can't enter. All give the same hits.
enum class RankWay { fastest, sweep, postings };

// The best hits of `list`, highest score first (at most kMaxHits); equal scores in list order.
std::vector<Hit> rank_entries(const IndexList& list, const Query& q, RankWay way = RankWay::fastest);

// The folder as a hit shows it: below `profile` joined by " › ", "Your folder" for the profile
// itself, else the folder as it is.
std::string folder_label(const IndexEntry& e, std::string_view profile);

// A hit's path as the answer's text: the path itself when it is UTF-8; else "file://" and the
// bytes percent-encoded, so that an action gets back the exact name the system knows.
std::string hit_path_text(std::string_view path);
// The path an action names, back as the system's bytes.
std::string hit_path_bytes(std::string_view text);

// The whole answer: hits, total, building, builtAt.
nlohmann::ordered_json search_query_answer(const Index& index, std::string_view typed, std::string_view kind,
                                           std::int64_t now, std::string_view profile);

}  // namespace ostl::search
