// The bulk actions as families of the tool runner.
#include "runner/bulk.hpp"

#include "shell/app.hpp"

namespace ostl::runner {

void register_bulk_families(Engines& engines) {
  using Op = Outcome (*)(std::span<const fs::path>);
  const std::pair<const char*, Op> plain[] = {
      {"zip_files", zip_files},
      {"duplicate_files", duplicate_files},
      {"move_into_new_folder", move_into_new_folder},
      {"rename_numbered", rename_numbered},
      {"rename_lower_case", rename_lower_case},
      {"rename_with_dashes", rename_with_dashes},
      {"organize_by_type", organize_by_type},
      {"find_duplicates", find_duplicates},
      {"unzip_files", unzip_files},
  };
  for (auto [name, op] : plain) {
    engines.add_family(name, [op](const FamilyCall& call) { return op(call.paths); });
  }
  // The date-based ones fall back on the application's clock for "now".
  engines.add_family("rename_by_date",
                     [](const FamilyCall& call) { return rename_by_date(call.paths, call.app.clock()); });
  engines.add_family("organize_by_month",
                     [](const FamilyCall& call) { return organize_by_month(call.paths, call.app.clock()); });
}

}  // namespace ostl::runner
