#pragma once
// The ranking led by the trigram postings of a sealed list: only entries whose name may hold the
// leading words are looked at. Each way gives the hits the sweep gives, or none when it can't
// tell them (the caller then takes another way).
#include <optional>
#include <vector>

#include "search/index.hpp"
#include "search/score.hpp"

namespace ostl::search {

// With one plain word of one byte: the names that start with it or hold it after a break
// first, the others by what their length, kind and age leave them.
std::optional<std::vector<Hit>> rank_by_lengths(const IndexList& list, const Query& q);
// With one plain word: the names that start with it, once the best of them outscore the rest.
std::optional<std::vector<Hit>> rank_by_starts(const IndexList& list, const Query& q);
// The entries by how many of the words their name may hold, stopping once the rest can't enter.
std::optional<std::vector<Hit>> rank_by_tiers(const IndexList& list, const Query& q);
// Led by the postings of the rarest word; unless `forced`, none when reading them would cost
// more than the sweep.
std::optional<std::vector<Hit>> rank_by_postings(const IndexList& list, const Query& q, bool forced);

}  // namespace ostl::search
