/*
 * Builds the before-and-after card shown for a wheel action and sends it to the wheel window.
 * `describe_first_file` reads the first selected file once, and `describe_action` derives a card
 * from that description and a tool node. The usual order is `reset_preview`, then
 * `preview_before_thread` with the generation it returned, while `request_preview` may come at any
 * moment and starts a `preview_worker` when no card is cached. They meet in `PreviewState`, which
 * is locked only for short reads and writes; describing, encoding and sending happen outside the
 * lock.
 */
#include "wheel/preview.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>

#include "core/encode.hpp"
#include "core/text.hpp"
#include "docs/pdftools.hpp"
#include "images/images.hpp"
#include "media/media.hpp"
#include "runner/output_names.hpp"
#include "runner/runner.hpp"
#include "runner/tool_tree.hpp"
#include "shell/app.hpp"
#include "wheel/threads.hpp"

namespace ostl::wheel {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

namespace {

constexpr std::uint32_t kThumbSide = 360;

OJson side_json(const PreviewSide& s) {
  OJson j = OJson::object();
  j["name"] = s.name;
  j["detail"] = s.detail;
  j["image"] = s.image ? OJson(*s.image) : OJson(nullptr);
  return j;
}

shell::Guarded<PreviewState>& preview_state(shell::App& app) { return app.states().get<PreviewState>(); }

const char* plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return low(x) == low(y);
         });
}

std::uint64_t round_u64(double v) { return v <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(v)); }

// Gives 0 for a PDF that cannot be loaded or whose pages cannot be read; qpdf reports damage by
// throwing, hence the catch-all. The cards then say `0 pages`.
std::uint32_t pdf_pages(const fs::path& path) {
  try {
    auto pdf = docs::load_pdf(path);
    if (!pdf) return 0;
    return static_cast<std::uint32_t>((*pdf)->getAllPages().size());
  } catch (...) {
    return 0;
  }
}

std::string output_name(const fs::path& first, std::string_view ext, std::optional<std::string_view> tag) {
  return runner::file_name_text(runner::converted_output_path(first, ext, tag)).value_or("");
}

// The output extension of a picture action that keeps the format.
std::string same_format_extension(const fs::path& first) {
  const std::string ext = runner::lower_extension(first).value_or("");
  if (ext == "tif") return "tiff";
  if (ext == "jpeg") return "jpg";
  for (const char* keep : {"png", "jpg", "bmp", "gif", "ico", "tga", "webp", "tiff"}) {
    if (ext == keep) return ext;
  }
  return "jpg";
}

// Encodes the edited thumbnail just to learn its length. Extensions without a branch, `ico` among
// them, are measured as PNG; the caller works out `tiff` and `bmp` before it gets here.
std::optional<std::uint64_t> encoded_bytes(const images::Picture& edited, const images::ImageOptions& o,
                                           std::string_view ext) {
  std::expected<std::string, std::string> bytes = std::unexpected(std::string());
  if (ext == "jpg") {
    bytes = images::encode_jpeg(images::to_rgb8_flat(edited), std::clamp<int>(o.quality, 1, 100));
  } else if (ext == "gif") {
    bytes = images::encode_gif(images::to_rgba8(edited));
  } else if (ext == "webp") {
    bytes = images::encode_webp_lossless(images::to_rgba8(edited));
  } else if (ext == "tga") {
    bytes = images::encode_tga(images::to_rgba8(edited));
  } else {
    bytes = images::encode_png(edited);
  }
  if (!bytes) return std::nullopt;
  return bytes->size();
}

// Route A: a picture edit, worked on the thumbnail.
void describe_picture_edit(const PreviewBefore& b, const PicturePreview& pic, const runner::ToolNode& node,
                           const images::ImageOptions& o, WheelPreview& card) {
  const std::string stem = runner::file_stem(b.path);
  if (node.id == "pdf:each") {
    card.after = PreviewSide{stem + ".pdf", "1 page · PDF", b.image};
    return;
  }
  // The edits run on the thumbnail, which gives the picture on the card; the full-size width and
  // height are worked out in parallel below by arithmetic alone.
  const images::Picture edited = images::apply_picture_edits(pic.thumb, o, false);
  const std::uint64_t tw = std::max<std::uint64_t>(edited.width, 1);
  const std::uint64_t th = std::max<std::uint64_t>(edited.height, 1);
  const std::uint64_t w0 = pic.width;
  const std::uint64_t h0 = pic.height;
  std::uint64_t w = w0;
  std::uint64_t h = h0;
  // A width limit only shrinks, and when it applies the scale is ignored. For 4000 × 3000 and a
  // limit of 1280 the height becomes 3000 · 1280 / 4000 = 960.
  if (o.max_width && *o.max_width != 0 && *o.max_width < w0) {
    w = *o.max_width;
    h = std::max<std::uint64_t>(round_u64(static_cast<double>(h0) * static_cast<double>(w) / static_cast<double>(w0)), 1);
  } else if (o.scale && *o.scale > 0 && *o.scale < 1) {
    w = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::lround(*o.scale * static_cast<float>(w0))), 1);
    h = std::max<std::uint64_t>(round_u64(static_cast<double>(h0) * static_cast<double>(w) / static_cast<double>(w0)), 1);
  }
  if (o.crop && o.crop->first != 0 && o.crop->second != 0) {
    const auto [a, c] = *o.crop;
    // Cross-multiplying compares the two ratios without fractions, and the side that is too long
    // gets cut. At 4000 × 3000 with 16:9, 4000 · 9 = 36000 is not above 3000 · 16 = 48000, so the
    // height drops to 4000 · 9 / 16 = 2250.
    if (w * c > h * a) w = h * a / c;
    else h = w * c / a;
    w = std::max<std::uint64_t>(w, 1);
    h = std::max<std::uint64_t>(h, 1);
  }
  if (o.pad && o.pad->first != 0 && o.pad->second != 0) {
    const auto [a, c] = *o.pad;
    if (w * c > h * a) h = w * c / a;
    else w = h * a / c;
  }
  // Quarter turns swap the sides after crop and pad, whose ratios therefore count for the unturned
  // picture.
  if (o.transform && (*o.transform == "rot90" || *o.transform == "rot270")) std::swap(w, h);
  if (o.format == "ico") {
    // Capped at 1, so small pictures are not enlarged: 4000 × 3000 gives 0.064 and 256 × 192,
    // while 100 × 50 stays.
    const double f = std::min(256.0 / static_cast<double>(std::max(w, h)), 1.0);
    w = round_u64(static_cast<double>(w) * f);
    h = round_u64(static_cast<double>(h) * f);
  }
  const std::string ext = o.target_bytes ? "jpg" : o.format == "same" ? same_format_extension(b.path) : o.format;
  const std::string name = output_name(b.path, ext, o.tag ? std::optional<std::string_view>(*o.tag) : std::nullopt);
  std::string size_part;
  if (o.target_bytes) {
    size_part = "under " + size_text(*o.target_bytes);
  } else {
    const std::string src_ext = runner::file_extension(b.path).value_or("");
    const bool same = (ascii_iequal(ext, src_ext) || (ext == "jpg" && ascii_iequal(src_ext, "jpeg"))) && !o.effect;
    // Stays in force when the format changes and encoding the thumbnail fails.
    std::uint64_t estimate = b.size;
    if (same) {
      // Bytes are taken to follow the area: 2,400,000 bytes at 4000 × 3000, cut to 1280 × 960,
      // give 245,760, shown as `246 KB`.
      estimate = static_cast<std::uint64_t>(static_cast<double>(b.size) * static_cast<double>(w * h) /
                                            static_cast<double>(std::max<std::uint64_t>(w0 * h0, 1)));
    } else if (ext == "tiff") {
      estimate = w * h * 4;
    } else if (ext == "bmp") {
      estimate = w * h * 3 + 54;
    } else if (auto bytes = encoded_bytes(edited, o, ext)) {
      // The thumbnail's length is scaled up by area, then lowered by a factor. If 360 × 270
      // encodes as PNG to 50,000 bytes, 4000 × 3000 gives about 6,172,840 and, times 0.8, about
      // 4.9 MB.
      const double f = ext == "jpg" || ext == "webp" ? 0.55 : 0.8;
      const double e = static_cast<double>(*bytes) * static_cast<double>(w * h) / static_cast<double>(tw * th) * f;
      // Converting a double beyond the range of the integer is undefined in C++, so such values
      // stop at the maximum.
      estimate = e >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(e);
    }
    size_part = "about " + size_text(estimate);
  }
  card.after = PreviewSide{name, fmt::format("{} × {} · {} · {}", w, h, size_part, upper(ext)),
                           preview_image_data_url(edited)};
}

struct NamedOutput {
  std::string_view id;
  const char* name;    // "{}" is the stem, when it has one
  const char* detail;  // fixed text
};
// Rows match on the whole id. Each name takes one argument, the stem; a second `{}` would make the
// format call throw, because these patterns are not checked at compile time.
constexpr NamedOutput kPlainOutputs[] = {
    {"pdfx:text", "{}.txt", "the words, as text"},
    {"doc:pdf", "{}.pdf", "ready to share or print"},
    {"off:pdf", "{}.pdf", "ready to share or print"},
    {"off:txt", "{}.txt", "just the words"},
    {"off:csv", "{}.csv", "one file per sheet"},
    {"doc:csv", "{}.csv", "opens in Excel"},
    {"doc:xlsx", "{}.xlsx", "opens in Excel"},
    {"doc:json", "{}.json", "one entry per row"},
    {"doc:html", "{}.html", "opens in any browser"},
    {"img:text", "{}.txt", "the words in the picture"},
};

// Names the output and its detail for actions that are not picture edits, or gives nullopt where
// none is known, so that the note alone explains the action. `ffmpeg_args` is asked first, and its
// answer wins over the ids below. `pages` is 0 unless the first file is a PDF.
std::optional<PreviewSide> other_after(const PreviewBefore& b, const runner::ToolNode& node, std::uint64_t n,
                                       std::uint32_t pages) {
  const std::string_view id = node.id;
  const std::string stem = runner::file_stem(b.path);
  if (auto plan = media::ffmpeg_args(id, b.path)) {
    return PreviewSide{output_name(b.path, plan->ext, plan->tag ? std::optional<std::string_view>(*plan->tag) : std::nullopt),
                       fmt::format("{} · {}", node.hint, upper(plan->ext)), std::nullopt};
  }
  for (const NamedOutput& row : kPlainOutputs) {
    if (row.id == id) return PreviewSide{fmt::format(fmt::runtime(row.name), stem), row.detail, std::nullopt};
  }
  if (id == "pdfx:split") {
    return PreviewSide{stem + " - page 1.pdf", fmt::format("{} PDFs, one per page", pages), std::nullopt};
  }
  if (id == "pdfx:merge") return PreviewSide{"Merged.pdf", fmt::format("{} PDFs in one", n), std::nullopt};
  if (id == "pdfx:img:png" || id == "pdfx:img:jpg") {
    return PreviewSide{fmt::format("{} - page 1.{}", stem, id.substr(id.size() - 3)),
                       fmt::format("{} picture{}", pages, plural(pages)), std::nullopt};
  }
  if (id == "pdfx:compress" || id == "pdfx:compress:strong") {
    return PreviewSide{output_name(b.path, "pdf", "smaller"), std::string(node.hint), std::nullopt};
  }
  if (id.starts_with("pdfx:rot:")) {
    return PreviewSide{output_name(b.path, "pdf", "rotated"), fmt::format("all pages, {}", node.hint), std::nullopt};
  }
  if (id == "join:side" || id == "join:grid" || id == "join:stack") {
    return PreviewSide{"Combined.jpg", fmt::format("{} pictures in one, {}", n, node.hint), std::nullopt};
  }
  if (id == "act:zip") {
    return PreviewSide{(n > 1 ? std::string("Archive") : stem) + ".zip", "one archive", std::nullopt};
  }
  if (id == "act:dup") {
    return PreviewSide{output_name(b.path, runner::lower_extension(b.path).value_or(""), "copy"), "an exact copy",
                       std::nullopt};
  }
  return std::nullopt;
}

// Always returns text: an id without its own sentence falls through to label and hint, as in `PNG:
// lossless.`
std::string other_note(const runner::ToolNode& node, std::uint64_t n) {
  const std::string what = n == 1 ? std::string("this file") : fmt::format("all {} files", n);
  const std::string_view id = node.id;
  if (id == "act:folder") return fmt::format("Makes a new folder and moves {} into it.", what);
  if (id == "act:phone") return fmt::format("Sends {} to your phone (open Share on it).", what);
  if (id == "act:path") return fmt::format("Copies the location of {}, ready to paste.", what);
  if (id == "act:name") return fmt::format("Copies the name of {}, ready to paste.", what);
  if (id == "act:save") return fmt::format("Keeps {} in Saved, in the Alt+V gallery.", what);
  if (id == "vid:trim") return "Opens the video so you can choose where to cut.";
  if (id.starts_with("org:")) return fmt::format("{}: {}, for {}.", node.label, node.hint, what);
  return fmt::format("{}: {}.", node.label, node.hint);
}

}  // namespace

OJson preview_to_json(const WheelPreview& p) {
  OJson j = OJson::object();
  j["before"] = side_json(p.before);
  j["after"] = p.after ? side_json(*p.after) : OJson(nullptr);
  j["note"] = p.note ? OJson(*p.note) : OJson(nullptr);
  j["more"] = p.more;
  return j;
}

// Decimal units, chosen before rounding, so 999,999 stays in the KB range and reads `1000 KB`.
std::string size_text(std::uint64_t n) {
  const double d = static_cast<double>(n);
  if (n < 1000) return fmt::format("{} bytes", n);
  if (n < 1'000'000) return fmt::format("{:.0f} KB", d / 1000);
  if (n < 1'000'000'000) return fmt::format("{:.1f} MB", d / 1'000'000);
  return fmt::format("{:.1f} GB", d / 1'000'000'000);
}

std::optional<std::string> preview_image_data_url(const images::Picture& picture) {
  auto png = images::encode_png(picture);
  if (!png) return std::nullopt;
  return "data:image/png;base64," + core::encode::base64(*png);
}

WheelPreview before_only_preview(const PreviewBefore& b) {
  return WheelPreview{PreviewSide{b.name, b.detail, b.image}, std::nullopt, std::nullopt, b.more};
}

// `paths` must not be empty: `front` needs an element, and `size() - 1` would wrap.
PreviewBefore describe_first_file(std::span<const fs::path> paths) {
  PreviewBefore b;
  b.path = paths.front();
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(b.path, ec);
  b.size = ec ? 0 : size;
  const std::string ext_upper = upper(runner::lower_extension(b.path).value_or(""));
  // Starting values for each kind of file. A picture that cannot be opened keeps them, and gets
  // cards without a thumbnail.
  b.kind = OtherPreview{};
  b.detail = fmt::format("{} · {}", size_text(b.size), ext_upper);
  if (runner::is_picture_file(b.path)) {
    if (auto opened = images::open_picture(b.path)) {
      const images::Picture& full = opened->picture;
      // The smaller ratio makes the longer side 360: 4000 × 3000 gives 0.09 and 360 × 270. Small
      // pictures are enlarged, and the lower bound of 1 keeps a very thin one, such as 10000 × 10,
      // from losing its height.
      const double ratio = std::min(static_cast<double>(kThumbSide) / full.width, static_cast<double>(kThumbSide) / full.height);
      const auto tw = static_cast<std::uint32_t>(std::max<long>(std::lround(full.width * ratio), 1));
      const auto th = static_cast<std::uint32_t>(std::max<long>(std::lround(full.height * ratio), 1));
      PicturePreview pic{images::resize_picture(images::to_rgba8(full), tw, th), full.width, full.height};
      // Must run before `pic` is moved into `kind` below.
      b.image = preview_image_data_url(pic.thumb);
      b.detail = fmt::format("{} × {} · {} · {}", full.width, full.height, size_text(b.size), ext_upper);
      b.kind = std::move(pic);
    }
  } else if (ext_upper == "PDF") {
    const std::uint32_t n = pdf_pages(b.path);
    b.detail = fmt::format("{} page{} · {}", n, plural(n), size_text(b.size));
    b.kind = PdfPreview{n};
  }
  b.name = runner::file_name_text(b.path).value_or("");
  b.more = static_cast<std::uint32_t>(paths.size() - 1);
  return b;
}

// For a picture, edits and `pdf:one` return early with no note. The rest get a note, plus an after
// side when `other_after` knows the output.
WheelPreview describe_action(const PreviewBefore& b, const runner::ToolNode& node) {
  WheelPreview card = before_only_preview(b);
  const std::uint64_t n = std::uint64_t{b.more} + 1;
  if (const auto* pic = std::get_if<PicturePreview>(&b.kind)) {
    if (auto options = images::picture_action_options(node)) {
      describe_picture_edit(b, *pic, node, options->first, card);
      return card;
    }
    if (node.id == "pdf:one") {
      card.after = PreviewSide{"Images.pdf", fmt::format("{} page{} · PDF", n, plural(n)), b.image};
      return card;
    }
  }
  const auto* pdf = std::get_if<PdfPreview>(&b.kind);
  card.after = other_after(b, node, n, pdf ? pdf->pages : 0);
  card.note = other_note(node, n);
  return card;
}

std::uint64_t reset_preview(shell::App& app) {
  return preview_state(app).with([](PreviewState& s) {
    // Counts on and is never set back, so work from an earlier opening can tell that it is stale.
    ++s.generation;
    s.before.reset();
    s.wanted = {};
    s.cache.clear();
    return s.generation;
  });
}

void emit_wheel_preview(shell::App& app, const WheelPreview* preview) {
  app.emit_to("wheel", "wheel-preview", preview ? preview_to_json(*preview) : OJson(nullptr));
}

void preview_before_thread(shell::App& app, std::vector<fs::path> paths, std::uint64_t generation) {
  auto before = std::make_shared<const PreviewBefore>(describe_first_file(paths));
  std::string_view wanted;
  const bool current = preview_state(app).with([&](PreviewState& s) {
    if (s.generation != generation) return false;
    s.before = before;
    // The wish is taken out, not just read: if it stayed, `request_preview` below would find the
    // same id with `before` set and return without sending a card.
    wanted = std::exchange(s.wanted, std::string_view());
    return true;
  });
  if (!current) return;
  const WheelPreview card = before_only_preview(*before);
  emit_wheel_preview(app, &card);
  if (wanted.empty()) return;
  if (auto found = runner::find_tool(wanted)) request_preview(app, found->node);
}

// Records the wish and then does one of four things: nothing, when it repeats or the description
// is not there yet; the before card for null; the cached card; or a new worker.
void request_preview(shell::App& app, const runner::ToolNode* node) {
  const std::string_view id = node ? node->id : std::string_view();
  std::shared_ptr<const PreviewBefore> before;
  std::optional<WheelPreview> cached;
  std::uint64_t generation = 0;
  const bool same = preview_state(app).with([&](PreviewState& s) {
    if (id == s.wanted && s.before) return true;
    s.wanted = id;
    before = s.before;
    generation = s.generation;
    if (auto it = s.cache.find(id); it != s.cache.end()) cached = it->second;
    return false;
  });
  // With no description yet, the id left in `wanted` is picked up by `preview_before_thread` once
  // it is done.
  if (same || !before) return;
  if (!node) {
    const WheelPreview card = before_only_preview(*before);
    emit_wheel_preview(app, &card);
  } else if (cached) {
    emit_wheel_preview(app, &*cached);
  } else {
    // The thread shares ownership of the description, so a reset meanwhile does not free it; `app`
    // and the node are held by reference and pointer and must outlive the thread.
    start_wheel_thread(app, "wheel-preview", [&app, before, node, generation] {
      preview_worker(app, before, *node, generation);
    });
  }
}

void preview_worker(shell::App& app, std::shared_ptr<const PreviewBefore> before, const runner::ToolNode& node,
                    std::uint64_t generation) {
  const WheelPreview card = describe_action(*before, node);
  const bool send = preview_state(app).with([&](PreviewState& s) {
    if (s.generation != generation) return false;
    // Kept even if the pointer has moved on, so a return to the action is answered at once. The
    // key is a view into the node's id, so the node must outlast the cache, as those of the
    // constant tree do.
    s.cache[node.id] = card;
    return s.wanted == node.id;
  });
  if (send) emit_wheel_preview(app, &card);
}

}  // namespace ostl::wheel
