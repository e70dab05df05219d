// Text recognition with Tesseract, and pictures to text files.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/words.hpp"
#include "images/images.hpp"
#include "images/pixels.hpp"
#include "runner/output_names.hpp"
#include "runner/runner.hpp"

namespace ostl::images {

namespace {

// Tesseract's largest accepted side.
constexpr std::uint32_t kMaxDimension = 32767;

// The folder of the recognition data: TESSDATA_PREFIX, else the first usual place holding the
// English data.
std::string tessdata_dir() {
  // An empty TESSDATA_PREFIX counts as unset, so the usual places are still tried. A set one is
  // returned without looking inside it; a folder without data shows up later, when
  // recognition_languages finds no files there or Init fails.
  if (const char* env = std::getenv("TESSDATA_PREFIX"); env && *env) return env;
  for (const char* d : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                        "/usr/share/tessdata", "/usr/local/share/tessdata"}) {
    // The error_code form keeps an unreadable folder from throwing: it counts as lacking the data
    // and the next place is tried.
    std::error_code ec;
    if (fs::exists(fs::path(d) / "eng.traineddata", ec)) return d;
  }
  // With an empty result recognize_text finds no installed languages, so it falls back to "eng",
  // and it passes Init a null path.
  return {};
}

// Tesseract's name for each language of a locale, by its ISO 639 code (the country matters only
// for Chinese, the script modifier only for Serbian and Uzbek).
struct LocaleLanguage {
  std::string_view iso;
  std::string_view tesseract;
};
// One row per ISO code, searched from the top. Several codes may share a Tesseract name (nb, nn
// and no all give "nor"), which is why recognition_languages drops repeats by the Tesseract name
// and not by the locale.
constexpr LocaleLanguage kLocaleLanguages[] = {
    {"af", "afr"}, {"am", "amh"}, {"ar", "ara"}, {"as", "asm"}, {"az", "aze"}, {"be", "bel"}, {"bg", "bul"},
    {"bn", "ben"}, {"bo", "bod"}, {"br", "bre"}, {"bs", "bos"}, {"ca", "cat"}, {"cs", "ces"}, {"cy", "cym"},
    {"da", "dan"}, {"de", "deu"}, {"dz", "dzo"}, {"el", "ell"}, {"en", "eng"}, {"eo", "epo"}, {"es", "spa"},
    {"et", "est"}, {"eu", "eus"}, {"fa", "fas"}, {"fi", "fin"}, {"fo", "fao"}, {"fr", "fra"}, {"fy", "fry"},
    {"ga", "gle"}, {"gd", "gla"}, {"gl", "glg"}, {"gu", "guj"}, {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"},
    {"ht", "hat"}, {"hu", "hun"}, {"hy", "hye"}, {"id", "ind"}, {"is", "isl"}, {"it", "ita"}, {"iu", "iku"},
    {"ja", "jpn"}, {"jv", "jav"}, {"ka", "kat"}, {"kk", "kaz"}, {"km", "khm"}, {"kn", "kan"}, {"ko", "kor"},
    {"ku", "kmr"}, {"ky", "kir"}, {"la", "lat"}, {"lb", "ltz"}, {"lo", "lao"}, {"lt", "lit"}, {"lv", "lav"},
    {"mi", "mri"}, {"mk", "mkd"}, {"ml", "mal"}, {"mn", "mon"}, {"mr", "mar"}, {"ms", "msa"}, {"mt", "mlt"},
    {"my", "mya"}, {"nb", "nor"}, {"ne", "nep"}, {"nl", "nld"}, {"nn", "nor"}, {"no", "nor"}, {"oc", "oci"},
    {"or", "ori"}, {"pa", "pan"}, {"pl", "pol"}, {"ps", "pus"}, {"pt", "por"}, {"qu", "que"}, {"ro", "ron"},
    {"ru", "rus"}, {"sa", "san"}, {"sd", "snd"}, {"si", "sin"}, {"sk", "slk"}, {"sl", "slv"}, {"sq", "sqi"},
    {"sr", "srp"}, {"su", "sun"}, {"sv", "swe"}, {"sw", "swa"}, {"ta", "tam"}, {"te", "tel"}, {"tg", "tgk"},
    {"th", "tha"}, {"ti", "tir"}, {"tl", "tgl"}, {"to", "ton"}, {"tr", "tur"}, {"tt", "tat"}, {"ug", "uig"},
    {"uk", "ukr"}, {"ur", "urd"}, {"uz", "uzb"}, {"vi", "vie"}, {"yi", "yid"}, {"yo", "yor"}, {"zh", "chi_sim"},
};

// One locale name ("pt_BR.UTF-8", "sr_RS@latin", "de") as Tesseract's language, when it has one.
std::optional<std::string> tesseract_language(std::string_view locale) {
  const std::size_t at = locale.find('@');
  // The modifier has to be taken before the next statement cuts it off the locale.
  const std::string_view modifier = at == std::string_view::npos ? std::string_view{} : locale.substr(at + 1);
  // npos is the largest value, so min picks whichever mark comes first and keeps the whole name
  // when there is neither. For "sr_RS.UTF-8@latin" the dot is at 5 and the @ at 11, which leaves
  // "sr_RS".
  locale = locale.substr(0, std::min(at, locale.find('.')));
  const std::size_t us = locale.find('_');
  const std::string_view lang = locale.substr(0, us);
  const std::string_view country = us == std::string_view::npos ? std::string_view{} : locale.substr(us + 1);
  // These three cases come before the table because its rows know nothing of country or modifier:
  // zh_TW would get "chi_sim" there, and sr_RS@latin would get "srp".
  if (lang == "zh") return std::string(country == "TW" || country == "HK" || country == "MO" ? "chi_tra" : "chi_sim");
  if (lang == "sr" && modifier == "latin") return std::string("srp_latn");
  if (lang == "uz" && modifier == "cyrillic") return std::string("uzb_cyrl");
  for (const LocaleLanguage& l : kLocaleLanguages)
    if (l.iso == lang) return std::string(l.tesseract);
  return std::nullopt;
}

bool is_white_space_only(std::string_view s) { return core::text::all_white(s); }

}  // namespace

// Builds the "+"-joined list that Init takes, most wanted language first. The environment and the
// data check are passed in, so the choice can be tried without touching the process. The strings
// env returns are only viewed, not copied, so they must stay valid until this returns.
std::string recognition_languages(const std::function<const char*(const char*)>& env,
                                  const std::function<bool(std::string_view)>& has_data) {
  auto value = [&](const char* name) {
    const char* v = env(name);
    return std::string_view(v ? v : "");
  };
  // The messages locale decides, as gettext has it: LC_ALL, else LC_MESSAGES, else LANG; the
  // LANGUAGE list goes first, but only under a locale other than C.
  std::string_view locale = value("LC_ALL");
  if (locale.empty()) locale = value("LC_MESSAGES");
  if (locale.empty()) locale = value("LANG");
  // A C locale leaves names empty, so the result is "eng" even when LANGUAGE is set.
  const bool c_locale = locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.");
  std::vector<std::string_view> names;
  if (!c_locale) {
    // Splits the list at its colons: "fr_FR:de:en" gives three names. An empty item between two
    // colons becomes an empty name, which matches no language and is dropped below.
    for (std::string_view list = value("LANGUAGE"); !list.empty();) {
      const std::size_t colon = list.find(':');
      names.push_back(list.substr(0, colon));
      list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
    }
    // The locale itself goes last, so its language is still added when LANGUAGE names others:
    // LANG=de_DE with LANGUAGE=fr_FR gives "fra+deu" when both are installed.
    names.push_back(locale);
  }
  std::vector<std::string> chosen;
  for (std::string_view name : names) {
    auto code = tesseract_language(name);
    // The data check comes last, so it runs only for languages that are known and not yet chosen.
    // Leaving out languages without data matters because one chosen name decides nothing if its
    // file can't be loaded.
    if (!code || std::find(chosen.begin(), chosen.end(), *code) != chosen.end() || !has_data(*code)) continue;
    chosen.push_back(std::move(*code));
  }
  // English is returned without asking has_data; if its data is missing too, Init reports it.
  if (chosen.empty()) return "eng";
  std::string joined;
  for (const std::string& c : chosen) joined += (joined.empty() ? "" : "+") + c;
  return joined;
}

// Returns the lines found, joined by a line feed with none at the end, or a message for the user.
// A picture without text is an error, not an empty string. The input is left unchanged, since
// scaling and flattening work on copies.
std::expected<std::string, std::string> recognize_text(const Picture& input) {
  if (input.layout != PixelLayout::Rgba8 || !input.width || !input.height)
    return std::unexpected(std::string("Text recognition failed: the picture must be 8-bit RGBA"));
  Picture work;
  const std::uint32_t L = std::max(input.width, input.height);
  if (L > kMaxDimension) {
    // One factor for both sides keeps the proportions. A 65534 x 1 picture gets f = 0.5 and
    // becomes 32767 x 1: the short side would truncate to 0, so it is held at 1.
    const double f = static_cast<double>(kMaxDimension) / L;
    const auto side = [&](std::uint32_t v) {
      const double d = std::min(v * f, 4294967295.0);
      return std::max<std::uint32_t>(static_cast<std::uint32_t>(d), 1);
    };
    work = resize_triangle(input, side(input.width), side(input.height));
  } else {
    work = input;
  }
  // Straight alpha is flattened onto white: the engine would read transparent black as ink.
  Picture rgb = to_rgb8_flat(work);
  // Drops the RGBA copy, so that only the RGB one is held while the engine runs.
  work = Picture{};
  const std::string dir = tessdata_dir();
  const std::string languages = recognition_languages(
      [](const char* name) { return std::getenv(name); },
      [&dir](std::string_view code) {
        std::error_code ec;
        // Looks in the same folder that Init is given, so the list names languages whose files are
        // there.
        return !dir.empty() && fs::is_regular_file(fs::path(dir) / fmt::format("{}.traineddata", code), ec);
      });
  // One engine per thread, kept while the languages stay: loading their data costs far more than
  // a page.
  thread_local std::unique_ptr<tesseract::TessBaseAPI> engine;
  thread_local std::string engine_key;
  // The key holds all that Init depends on. A changed environment gives another key, and the next
  // call on this thread loads a new engine.
  const std::string key = dir + '\n' + languages;
  if (!engine || engine_key != key) {
    // Frees the old engine before the new one loads its data. If Init then fails, engine stays
    // null and the next call tries again, whatever engine_key still holds.
    engine.reset();
    auto made = std::make_unique<tesseract::TessBaseAPI>();
    if (made->Init(dir.empty() ? nullptr : dir.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
      return std::unexpected("Text recognition isn't set up for " +
                             std::string(platform::platform_word(platform::Word::SystemLanguages)));
    engine = std::move(made);
    engine_key = key;
  }
  tesseract::TessBaseAPI& api = *engine;
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(rgb.data.data(), static_cast<int>(rgb.width), static_cast<int>(rgb.height), 3,
               static_cast<int>(rgb.row_bytes()));
  if (api.Recognize(nullptr) != 0) {
    // Clear drops the picture and its results but keeps the language data, so the engine can serve
    // the next call.
    api.Clear();
    return std::unexpected(std::string("Text recognition failed: the engine could not read the picture"));
  }
  std::vector<std::string> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it) {
    do {
      // The text is allocated with new[] and belongs to the caller, hence the array form of
      // unique_ptr.
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      // In a do-while, continue goes to the condition, so the iterator still moves on.
      if (!text) continue;
      std::string line = core::text::repair_utf8(text.get());
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      // Tesseract ends a line's text with a line feed; with that stripped, blank lines are empty
      // and are left out.
      if (!line.empty()) lines.push_back(std::move(line));
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  api.Clear();
  if (lines.empty()) return std::unexpected(std::string("No text found in that picture"));
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

// Writes one .txt for each picture, in order. The first picture that can't be opened or read ends
// the whole run: its error becomes the message and the created list is empty, though files already
// written stay on disk.
runner::RunResult pictures_to_text_file(std::span<const fs::path> pictures) {
  std::size_t written = 0;
  std::int32_t no_words = 0;
  std::vector<fs::path> created;
  runner::LeftOut left_out;
  for (const fs::path& p : pictures) {
    auto opened = open_picture(p);
    if (!opened) return runner::RunResult{opened.error(), {}};
    left_out |= opened->left_out();
    // recognize_text takes only RGBA, whatever layout the file was opened in.
    auto text = recognize_text(to_rgba8(opened->picture));
    if (!text) return runner::RunResult{text.error(), {}};
    // Lines of nothing but spaces pass recognize_text, so they are caught here; such a picture
    // gets no file but is counted in the message.
    if (is_white_space_only(*text)) {
      ++no_words;
      continue;
    }
    std::string crlf;
    crlf.reserve(text->size());
    for (char c : *text) {
      // The text has bare line feeds only between its lines, so the file gets CR LF between lines
      // and nothing after the last.
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    auto out = runner::write_converted(p, "txt", std::nullopt, crlf);
    if (!out) continue;
    created.push_back(*out);
    ++written;
  }
  // Two files written and one picture without words, with nothing left out, give "Copied the words
  // out of 2 pictures. 1 had no words to read."
  std::string message = fmt::format("Copied the words out of {} picture{}", written, written == 1 ? "" : "s");
  message += left_out ? fmt::format("; {}.", left_out.text()) : std::string(".");
  if (no_words > 0) message += fmt::format(" {} had no words to read.", no_words);
  return runner::RunResult{std::move(message), std::move(created)};
}

}  // namespace ostl::images
