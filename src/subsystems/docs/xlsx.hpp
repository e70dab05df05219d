#pragma once
// CSV files to workbooks (one worksheet "Sheet1", bold header row, numbers from the second row).
#include <filesystem>
#include <span>

#include "runner/runner.hpp"

namespace ostl::docs {

inline constexpr char kExcelLimits[] = "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";
inline constexpr char kExcelStringLimit[] = "String exceeds Excel's limit of 32,767 characters.";

runner::Outcome csv_to_xlsx(std::span<const std::filesystem::path> paths);

}  // namespace ostl::docs
