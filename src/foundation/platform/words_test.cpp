/*
 * Checks the built-in word table from both sides: its entries are unique, filled and free of
 * Windows terms, and each Word finds its entry in it.
 */
#include "platform/words.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace ostl::platform {
namespace {

TEST(PlatformWords, EveryWordIsInTheTableInLinuxTerms) {
  std::set<std::string_view> keys;
  for (const auto& [key, text] : platform_words()) {
    // insert() reports false for a key seen before.
    EXPECT_TRUE(keys.insert(key).second) << "twice: " << key;
    EXPECT_FALSE(text.empty()) << key;
    // This is a case-sensitive search for parts of words: "Win" also matches inside a longer word,
    // while "window" passes.
    for (std::string_view windows_word : {"Windows", "Explorer", "Microsoft", "Store", "Win"}) {
      EXPECT_EQ(text.find(windows_word), std::string_view::npos) << key << ": " << text;
    }
  }
  // An enum cannot be walked, so a new Word has to be added here by hand, and the count below
  // raised.
  for (Word w : {Word::System, Word::FileManager, Word::StartAtLogin, Word::AppStore, Word::HeifCodec, Word::AvifCodec,
                 Word::SystemLanguages, Word::PicturesFolder, Word::Trash, Word::DownloadsFolder, Word::SuperKey,
                 Word::OfficeSuite, Word::OfficeText, Word::OfficeSlides, Word::OfficeSheets, Word::OfficeMissing,
                 Word::PasteKey, Word::ExcludedAppsScope, Word::VideoToolsMissing}) {
    EXPECT_TRUE(keys.count(platform_word_key(w))) << platform_word_key(w);
    EXPECT_FALSE(platform_word(w).empty());
  }
  // The keys are unique and the 19 words were found, so a larger set means an entry without a
  // Word.
  EXPECT_EQ(keys.size(), 19u) << "a word in the table that the back end does not know";
  EXPECT_EQ(platform_word(Word::StartAtLogin), "Start when I log in");
  EXPECT_EQ(platform_word(Word::FileManager), "your file manager");
  EXPECT_EQ(platform_word(Word::OfficeSheets), "LibreOffice Calc");
}

}  // namespace
}  // namespace ostl::platform
