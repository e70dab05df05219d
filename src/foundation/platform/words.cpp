/*
 * Finds the platform's text for a Word in two steps: the enum value picks a key by its position,
 * and the key is then looked up in a table compiled in from an include file.
 */
#include "platform/words.hpp"

#include <array>
#include <stdexcept>
#include <string>

namespace ostl::platform {

namespace {

constexpr std::pair<std::string_view, std::string_view> kTable[] = {
#include "platform_words.inc"
};

// By the order of Word.
constexpr std::array<std::string_view, 19> kKeys = {"system",    "fileManager", "startAtLogin",    "appStore",
                                                   "heifCodec", "avifCodec",   "systemLanguages", "picturesFolder",
                                                   "trash",     "downloadsFolder", "superKey",
                                                   "officeSuite", "officeText", "officeSlides", "officeSheets",
                                                   "officeMissing", "pasteKey", "excludedAppsScope",
                                                   "videoToolsMissing"};

}  // namespace

// A Word added in the middle of the enum needs its key at the same position, or the later words
// read their neighbour's text. at() throws for a value beyond the 19 keys.
std::string_view platform_word_key(Word word) { return kKeys.at(static_cast<std::size_t>(word)); }

std::string_view platform_word(Word word) {
  const std::string_view key = platform_word_key(word);
  // The first match wins, so a repeated key would hide its later text.
  for (const auto& [k, text] : kTable) {
    if (k == key) return text;
  }
  // The table's test walks every word, so a build with a table that lacks one never ships.
  throw std::logic_error("no platform word " + std::string(key));
}

std::span<const std::pair<std::string_view, std::string_view>> platform_words() { return kTable; }

}  // namespace ostl::platform
