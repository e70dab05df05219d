// Fuzz target: the stores as the start reads them. The first byte picks a store; the rest is its
// file. A store that can't be read is kept aside as the program does, in a folder of its own.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "clipboard/clipboard.hpp"
#include "clipboard/snippets.hpp"
#include "common/settings.hpp"
#include "common/testing.hpp"
#include "platform/sim/sim.hpp"
#include "runner/activity.hpp"
#include "runner/savings.hpp"
#include "search/index_file.hpp"
#include "search/search.hpp"
#include "share/share.hpp"
#include "shortcuts/reminders.hpp"
#include "shortcuts/shortcuts.hpp"

namespace fs = std::filesystem;
using namespace ostl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Both statics are made on the first input and serve all later ones, which spares each run the
  // set-up.
  static common::testing::TempDir dir;
  static auto protection = platform::sim::make_sim_data_protection(std::make_shared<platform::sim::Desktop>());
  if (size == 0) return 0;
  // The order must match the switch below, since the index of a name is its case number; a new
  // store needs an entry in both.
  const char* names[] = {"settings.json", runner::kActivityFile, runner::kSavingsFile, shortcuts::kRemindersFile,
                         shortcuts::kShortcutsFile, share::kShareFile, clipboard::kHistoryFile, search::kIndexFile};
  // With eight names, a first byte of 10 gives 2, the savings file.
  const unsigned which = data[0] % (sizeof names / sizeof *names);
  const fs::path folder = dir.path() / "store";
  std::error_code ec;
  // Emptied for each input, so that nothing an earlier one left, such as a store kept aside, can
  // change this result.
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  const fs::path file = folder / names[which];
  // A single-byte input makes an empty file. The temporary stream closes at the end of the
  // statement, so the bytes are written out before the loader opens the file.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  const common::StoreLog log = [](std::string_view) {};
  switch (which) {
    // The settings are also turned back into bytes, so writing is exercised on whatever was read.
    case 0: (void)common::settings_file_bytes(common::read_settings_file(file, log)); break;
    case 1: (void)runner::load_activity(file); break;
    // A fixed time rather than the clock, so that an input behaves the same when it is replayed.
    case 2: (void)runner::load_savings(file, 1'700'000'000); break;
    case 3: (void)shortcuts::load_reminders(file, log); break;
    case 4: (void)shortcuts::load_shortcuts(file, log); break;
    case 5: (void)share::load_share(file, 1'700'000'000, protection.get(), log); break;
    // This loader takes the folder, not the file.
    case 6: (void)clipboard::load_history(folder, log); break;
    default: (void)search::load_index_file(file); break;
  }
  return 0;
}
