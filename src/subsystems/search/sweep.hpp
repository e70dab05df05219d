#pragma once
// The ranking by a sweep over every name, a block of names at a time.
#include <vector>

#include "search/index.hpp"
#include "search/score.hpp"

namespace ostl::search {

// The best hits of `list`, highest score first (at most kMaxHits); equal scores in list order. A
// newcomer enters only above the least score held, and among the least the one found first
// leaves first.
std::vector<Hit> rank_by_sweep(const IndexList& list, const Query& q);

}  // namespace ostl::search
