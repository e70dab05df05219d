// Text recognition with Tesseract, and pictures to text files.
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

// TESSDATA_PREFIX wins without a check; otherwise the first listed folder holding the English data
// is used. The search runs once per process, and a null result leaves the choice to Tesseract.
const char* tessdata_dir() {
  static const std::string dir = [] {
    if (const char* env = std::getenv("TESSDATA_PREFIX")) return std::string(env);
    for (const char* d : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                          "/usr/share/tessdata", "/usr/local/share/tessdata"}) {
      // The error_code form keeps an unreadable folder from throwing, so the search moves on to
      // the next one.
      std::error_code ec;
      if (fs::exists(fs::path(d) / "eng.traineddata", ec)) return std::string(d);
    }
    return std::string();
  }();
  return dir.empty() ? nullptr : dir.c_str();
}

bool is_white_space_only(std::string_view s) { return core::text::all_white(s); }

}  // namespace

// Shrinks an oversized picture, flattens it to RGB and returns the recognised lines joined by
// newlines. Finding no lines is reported as an error, not as an empty string.
std::expected<std::string, std::string> recognize_text(const Picture& input) {
  if (input.layout != PixelLayout::Rgba8 || !input.width || !input.height)
    return std::unexpected(std::string("Text recognition failed: the picture must be 8-bit RGBA"));
  Picture work;
  const std::uint32_t L = std::max(input.width, input.height);
  if (L > kMaxDimension) {
    // One factor for both sides keeps the proportions: 65534 x 100 gives f = 0.5 and a size of
    // 32767 x 50. A side that would round down to 0 is kept at 1.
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
  // Frees the RGBA pixels before recognition, which needs just the RGB copy.
  work = Picture{};
  // One engine per thread, kept: loading the language data costs far more than a page.
  thread_local std::unique_ptr<tesseract::TessBaseAPI> engine;
  if (!engine) {
    auto made = std::make_unique<tesseract::TessBaseAPI>();
    if (made->Init(tessdata_dir(), "eng", tesseract::OEM_LSTM_ONLY) != 0)
      return std::unexpected("Text recognition isn't set up for " +
                             std::string(platform::platform_word(platform::Word::SystemLanguages)));
    // The engine is stored after Init has succeeded, so a failed setup isn't kept and the next
    // call on this thread tries again.
    engine = std::move(made);
  }
  tesseract::TessBaseAPI& api = *engine;
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(rgb.data.data(), static_cast<int>(rgb.width), static_cast<int>(rgb.height), 3,
               static_cast<int>(rgb.row_bytes()));
  if (api.Recognize(nullptr) != 0) {
    api.Clear();
    return std::unexpected(std::string("Text recognition failed: the engine could not read the picture"));
  }
  std::vector<std::string> lines;
  // The iterator reads results held by the engine, so the lines must be collected before Clear.
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it) {
    do {
      // Tesseract allocates the text with new[] and hands it over, so the array form of unique_ptr
      // releases it.
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      // In a do-while loop, continue jumps to the condition, so Next still advances past a line
      // without text.
      if (!text) continue;
      std::string line = core::text::repair_utf8(text.get());
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (!line.empty()) lines.push_back(std::move(line));
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  // Drops the page and its results but keeps the loaded language data for the next picture.
  api.Clear();
  if (lines.empty()) return std::unexpected(std::string("No text found in that picture"));
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

// Handles the pictures in order. One that can't be opened or recognised ends the run with that
// error and an empty file list, while a failed write is passed over and not counted.
runner::RunResult pictures_to_text_file(std::span<const fs::path> pictures) {
  std::size_t written = 0;
  std::int32_t no_words = 0;
  std::vector<fs::path> created;
  for (const fs::path& p : pictures) {
    auto opened = open_picture(p);
    if (!opened) return runner::RunResult{opened.error(), {}};
    auto text = recognize_text(to_rgba8(opened->picture));
    if (!text) return runner::RunResult{text.error(), {}};
    // recognize_text already reports an error when it has no lines, so this catches lines made up
    // of white space.
    if (is_white_space_only(*text)) {
      ++no_words;
      continue;
    }
    std::string crlf;
    crlf.reserve(text->size());
    for (char c : *text) {
      // The text file gets CR LF line ends: "a\nb" grows from three bytes to four. recognize_text
      // strips line ends from its lines, so a newline here is one it added as a separator.
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    auto out = runner::write_converted(p, "txt", std::nullopt, crlf);
    if (!out) continue;
    created.push_back(*out);
    ++written;
  }
  std::string message = fmt::format("Copied the words out of {} picture{}.", written, written == 1 ? "" : "s");
  if (no_words > 0) message += fmt::format(" {} had no words to read.", no_words);
  return runner::RunResult{std::move(message), std::move(created)};
}

}  // namespace ostl::images
