#pragma once
// The words that name the system's own things as its users know them ("your file manager",
// "Start when I log in"), from the one table the back end and the pages share.
#include <span>
#include <string_view>
#include <utility>

namespace ostl::platform {

enum class Word {
  System, FileManager, StartAtLogin, AppStore, HeifCodec, AvifCodec, SystemLanguages, PicturesFolder, Trash,
  DownloadsFolder,
  SuperKey,  // the key that Windows calls Win
  // Office documents: the suite, its three applications, and the sentence for a missing suite (which
  // may take the application's name as {}).
  OfficeSuite, OfficeText, OfficeSlides, OfficeSheets, OfficeMissing,
  PasteKey,  // the keys that paste in most programs
  ExcludedAppsScope,  // Settings' note where only some programs' copies can be told apart
  // The sentence for missing video tools where this build fetches none.
  VideoToolsMissing
};

std::string_view platform_word(Word word);

// The table as it was built in: (key, text) in its order; the keys are those of the pages' tokens.
std::span<const std::pair<std::string_view, std::string_view>> platform_words();
// The table's key of `word`.
std::string_view platform_word_key(Word word);

}  // namespace ostl::platform
