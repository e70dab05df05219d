#pragma once
// The quality search of the byte-budget fit, over any encoder (the tests pass a model one).
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace ostl::images {

using QualityEncoder = std::function<std::expected<std::string, std::string>(int quality)>;

// Starting from the quality-35 candidate that fits `budget`, probes between 35 and 90 on the
// logarithm of the size (at most six probes) and returns the best fitting candidate. `rho` is
// the size ratio of quality 90 to quality 35. Each probed quality is appended to `probed`.
std::expected<std::string, std::string> search_quality(double budget, std::string c35, double rho,
                                                       const QualityEncoder& encode, std::vector<int>* probed = nullptr);

}  // namespace ostl::images
