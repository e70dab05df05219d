/*
 * Holds the action catalogue as constant arrays and answers lookups and JSON export from it. Nodes
 * refer to their children through spans over other arrays, so the arrays are written bottom up:
 * submenus first, then the group that lists them, then the top table. Lookup walks the top table
 * recursively while a small fixed stack records the labels passed, and a hit leaves that stack
 * filled so the label path can be joined from it. The two variant groups are slices of the same
 * arrays and stay outside the top table. Since everything is static, returned spans, references
 * and node pointers stay valid for the whole run.
 */
#include "runner/tool_tree.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace ostl::runner {

namespace {

// The empty children span is what makes a node a leaf; there is no separate flag. The views are
// stored, not copied, so the arguments need static storage, as string literals have.
constexpr ToolNode leaf(std::string_view id, std::string_view label, std::string_view hint) {
  return ToolNode{id, label, hint, {}};
}
// `children` must not be empty: a group without children would count as a leaf with an empty id,
// and a lookup of "" would then match it. The span only points at the array, which therefore has
// to outlive the node.
constexpr ToolNode group(std::string_view label, std::string_view hint, std::span<const ToolNode> children) {
  return ToolNode{{}, label, hint, children};
}

// ---- Convert ----
constexpr ToolNode kConvertImage[] = {
    leaf("fmt:png", "PNG", "lossless"),
    leaf("fmt:jpg", "JPG", "small photo"),
    leaf("fmt:webp", "WebP", "for the web"),
};
constexpr ToolNode kConvertPdf[] = {
    leaf("pdf:one", "One PDF", "all together"),
    leaf("pdf:each", "PDF each", "one per image"),
};
constexpr ToolNode kConvertMore[] = {
    leaf("fmt:ico", "ICO", "icon"),        leaf("fmt:gif", "GIF", "old-school"),
    leaf("fmt:tiff", "TIFF", "for print"), leaf("fmt:bmp", "BMP", "plain"),
    leaf("fmt:tga", "TGA", "for games"),
};
constexpr ToolNode kConvert[] = {
    group("Image", "common", kConvertImage),
    group("PDF", "document", kConvertPdf),
    group("More", "formats", kConvertMore),
    leaf("img:text", "Text", "words in it"),
};

// ---- Tools ----
constexpr ToolNode kToolsRotate[] = {
    leaf("rot:rot270", "Left", "90°"),         leaf("rot:rot90", "Right", "90°"),
    leaf("rot:rot180", "Upside", "180°"),      leaf("rot:fliph", "Mirror", "flip sideways"),
    leaf("rot:flipv", "Flip", "upside down"),
};
constexpr ToolNode kToolsCrop[] = {
    leaf("crop:16:9", "Wide", "16:9 video"),     leaf("crop:1:1", "Square", "1:1"),
    leaf("crop:4:5", "Instagram", "4:5 post"),   leaf("crop:9:16", "Story", "9:16 phone"),
    leaf("pad:1:1", "Fit square", "white edges"),
};
constexpr ToolNode kToolsCombine[] = {
    leaf("join:side", "Side by side", "in a row"),
    leaf("join:grid", "Grid", "collage"),
    leaf("join:stack", "Stacked", "in a column"),
};
constexpr ToolNode kToolsShrink[] = {
    leaf("w:3840", "4K", "3840 px"),   leaf("w:1920", "Full HD", "1920 px"), leaf("pct:50", "Half", "50% size"),
    leaf("w:1280", "HD", "1280 px"),   leaf("w:800", "Small", "800 px"),     leaf("w:400", "Tiny", "400 px"),
};
// The ids count in KB and the labels take 1 MB as 1000 KB, so kb:2000 reads "2 MB".
constexpr ToolNode kToolsCompress[] = {
    leaf("kb:5000", "5 MB", "as JPG"),   leaf("kb:2000", "2 MB", "as JPG"), leaf("kb:1000", "1 MB", "as JPG"),
    leaf("kb:500", "500 KB", "as JPG"),  leaf("kb:200", "200 KB", "as JPG"),
};
constexpr ToolNode kToolsLook[] = {
    leaf("fx:bright", "Brighter", "lift dark photos"), leaf("fx:contrast", "Punchy", "more contrast"),
    leaf("fx:bw", "B&W", "black & white"),             leaf("fx:sharp", "Sharper", "crisper detail"),
    leaf("fx:blur", "Blur", "hide details"),           leaf("fx:invert", "Invert", "negative"),
};
constexpr ToolNode kTools[] = {
    group("Rotate", "turn / flip", kToolsRotate),
    group("Crop", "to a shape", kToolsCrop),
    group("Combine", "into one", kToolsCombine),
    group("Shrink", "smaller size", kToolsShrink),
    group("Compress", "smaller file", kToolsCompress),
    group("Look", "colour & detail", kToolsLook),
    leaf("strip", "Clean", "remove location"),
};

// ---- PDF ----
constexpr ToolNode kPdfImages[] = {
    leaf("pdfx:img:png", "PNG", "sharp"),
    leaf("pdfx:img:jpg", "JPG", "smaller"),
};
// The angles run clockwise: a left turn of 90° is 270, a right turn is 90.
constexpr ToolNode kPdfRotate[] = {
    leaf("pdfx:rot:270", "Left", "90°"),
    leaf("pdfx:rot:90", "Right", "90°"),
    leaf("pdfx:rot:180", "Upside", "180°"),
};
// One id is the beginning of the other, which works because lookup compares whole ids and not
// prefixes.
constexpr ToolNode kPdfCompress[] = {
    leaf("pdfx:compress", "Light", "same quality"),
    leaf("pdfx:compress:strong", "Strong", "smaller pictures"),
};
// "Merge" has to stay first, because kPdfNoMerge drops the element at index 0 whatever it is.
constexpr ToolNode kPdf[] = {
    leaf("pdfx:merge", "Merge", "into one"),
    leaf("pdfx:split", "Split", "one per page"),
    leaf("pdfx:text", "To text", "copy out words"),
    group("To images", "each page", kPdfImages),
    group("Rotate", "all pages", kPdfRotate),
    group("Compress", "smaller file", kPdfCompress),
};
// A view of the last five of the six entries, not a copy, so its nodes have the same addresses as
// those of the full group. Entries added at the end of kPdf show up here by themselves.
constexpr std::span<const ToolNode> kPdfNoMerge = std::span<const ToolNode>(kPdf).subspan(1);

// ---- Video ----
constexpr ToolNode kVideoConvert[] = {
    leaf("vid:wmv", "WMV", "old Windows"),   leaf("vid:avi", "AVI", "older players"),
    leaf("vid:mkv", "MKV", "keeps everything"), leaf("vid:webm", "WebM", "for the web"),
    leaf("vid:mp4", "MP4", "plays anywhere"), leaf("vid:mov", "MOV", "for Apple"),
    leaf("vid:gif", "GIF", "short loop"),    leaf("aud:mp3", "MP3", "sound only"),
};
constexpr ToolNode kVideoCrop[] = {
    leaf("vid:crop:1:1", "Square", "1:1"),
    leaf("vid:crop:9:16", "Story", "9:16 phone"),
    leaf("vid:crop:16:9", "Wide", "16:9"),
};
constexpr ToolNode kVideoShrink[] = {
    leaf("vid:h:1080", "1080p", "Full HD"),
    leaf("vid:h:720", "720p", "HD"),
    leaf("vid:h:480", "480p", "small"),
};
constexpr ToolNode kVideoCompress[] = {
    leaf("vid:crf:26", "Light", "looks the same"),
    leaf("vid:crf:30", "Medium", "good balance"),
    leaf("vid:crf:34", "Strong", "for sharing"),
};
// The last part of the id is the speed factor: 0.5 plays at half speed, 4 at four times.
constexpr ToolNode kVideoSpeed[] = {
    leaf("vid:speed:0.5", "Slow-mo", "half speed"),
    leaf("vid:speed:2", "2× fast", "double speed"),
    leaf("vid:speed:4", "4× fast", "timelapse"),
};
constexpr ToolNode kVideoRotate[] = {
    leaf("vid:rot:left", "Left", "90°"),
    leaf("vid:rot:right", "Right", "90°"),
};
constexpr ToolNode kVideo[] = {
    group("Convert", "file type", kVideoConvert),
    group("Crop", "to a shape", kVideoCrop),
    group("Shrink", "smaller size", kVideoShrink),
    group("Compress", "smaller file", kVideoCompress),
    group("Speed", "faster / slower", kVideoSpeed),
    leaf("vid:trim", "Trim", "cut start / end"),
    leaf("vid:frame", "Still", "photo from it"),
    leaf("vid:mute", "Mute", "remove sound"),
    group("Rotate", "turn", kVideoRotate),
};

// ---- Audio ----
constexpr ToolNode kAudioConvert[] = {
    leaf("aud:wav", "WAV", "uncompressed"), leaf("aud:mp3", "MP3", "plays anywhere"),
    leaf("aud:m4a", "M4A", "Apple / small"), leaf("aud:flac", "FLAC", "lossless"),
    leaf("aud:aac", "AAC", "small, clear"), leaf("aud:ogg", "OGG", "open format"),
    leaf("aud:opus", "Opus", "tiny files"), leaf("aud:aiff", "AIFF", "for Mac"),
    leaf("aud:wma", "WMA", "old Windows"),
};
constexpr ToolNode kAudio[] = {
    group("Convert", "file type", kAudioConvert),
    leaf("aud:ringtone", "Ringtone", "iPhone, 30 s"),
    leaf("aud:norm", "Even volume", "same loudness"),
    leaf("aud:louder", "Louder", "turn it up"),
};

// ---- Document, Office, Actions ----
constexpr ToolNode kDocument[] = {
    leaf("doc:html", "Web page", "Markdown → HTML"), leaf("doc:pdf", "PDF", "printable"),
    leaf("doc:xlsx", "Excel", "CSV → .xlsx"),        leaf("doc:json", "CSV → JSON", "for code"),
    leaf("doc:csv", "JSON → CSV", "for Excel"),
};
constexpr ToolNode kOffice[] = {
    leaf("off:txt", "Text", "Word → .txt"),
    leaf("off:pdf", "PDF", "to share"),
    leaf("off:csv", "CSV", "Excel → .csv"),
};
constexpr ToolNode kActions[] = {
    leaf("act:path", "Copy path", "to clipboard"), leaf("act:name", "Copy name", "just the name"),
    leaf("act:zip", "Zip", "one archive"),         leaf("act:dup", "Duplicate", "make a copy"),
    leaf("act:folder", "New folder", "move into it"), leaf("act:save", "Gallery", "keep in Alt+V"),
    leaf("act:phone", "Phone", "pick up there"),
};

// ---- Organize ----
constexpr ToolNode kOrganizeRename[] = {
    leaf("org:date", "By date", "date taken"),
    leaf("org:num", "Numbered", "Name 01, 02…"),
    leaf("org:lower", "lowercase", "all small"),
    leaf("org:dash", "Dashes", "no spaces"),
};
constexpr ToolNode kOrganizeSort[] = {
    leaf("org:type", "By type", "Pictures, Music…"),
    leaf("org:month", "By month", "2026-11…"),
};
// "Unzip" has to stay last, and kOrganizeNoUnzip counts the entries before it: a new entry here
// needs that count raised as well.
constexpr ToolNode kOrganize[] = {
    group("Rename", "many at once", kOrganizeRename),
    group("Sort", "into folders", kOrganizeSort),
    leaf("org:dupes", "Duplicates", "find copies"),
    leaf("org:unzip", "Unzip", "into a folder"),
};
// The first three of four entries. The count is fixed, so with a fifth entry placed before "Unzip"
// this would still stop after three and silently leave out one more.
constexpr std::span<const ToolNode> kOrganizeNoUnzip = std::span<const ToolNode>(kOrganize).first(3);

// The order decides which copy of a repeated id is found. "aud:mp3" stands under Video and under
// Audio; Video comes first, so its path is "Video → Convert → MP3".
constexpr ToolNode kTopGroups[] = {
    group("Convert", "file type", kConvert),
    group("Tools", "size & look", kTools),
    group("PDF", "pages", kPdf),
    group("Video", "movies", kVideo),
    group("Audio", "sound", kAudio),
    group("Document", "text & data", kDocument),
    group("Office", "Word, slides, Excel", kOffice),
    group("Actions", "any file", kActions),
    group("Organize", "many files", kOrganize),
};
// Label and hint repeat those of the full group in kTopGroups and have to be changed together with
// them.
constexpr ToolNode kPdfWithoutMerge = group("PDF", "pages", kPdfNoMerge);
constexpr ToolNode kOrganizeWithoutUnzip = group("Organize", "many files", kOrganizeNoUnzip);

// The tree is at most three levels deep, so the label list needs no allocation.
struct Labels {
  // Only the first `size` elements mean anything; later ones may hold labels left from branches
  // already given up.
  std::array<std::string_view, 3> at;
  std::size_t size = 0;
};

// Depth first; `labels` holds the labels from the top group down to `node`'s parent.
const ToolNode* find_in(const ToolNode& node, std::string_view id, Labels& labels) {
  // Keeps the write below inside the array. A node on a fourth level would be passed over without
  // any error, so a deeper tree needs a larger array. Nothing has been pushed yet, so there is
  // nothing to undo.
  if (labels.size == labels.at.size()) return nullptr;
  labels.at[labels.size++] = node.label;
  if (node.is_leaf()) {
    // A hit returns without popping, and so does each caller above it, which leaves the full path
    // in `labels`. Only leaf ids are compared, so the empty id of a group never matches.
    if (node.id == id) return &node;
  } else {
    for (const ToolNode& child : node.children) {
      if (const ToolNode* hit = find_in(child, id, labels)) return hit;
    }
  }
  // Undoes this call's push so that the next sibling starts at the same depth. Looking for
  // "fmt:jpg", PNG takes the third slot after Convert and Image, is popped, and JPG then takes
  // that slot.
  --labels.size;
  return nullptr;
}

}  // namespace

std::span<const ToolNode> top_groups() { return kTopGroups; }
const ToolNode& pdf_without_merge() { return kPdfWithoutMerge; }
const ToolNode& organize_without_unzip() { return kOrganizeWithoutUnzip; }

std::optional<FoundTool> find_tool(std::string_view id) {
  // One stack serves all top groups, since a search that fails leaves its size at 0 again.
  Labels labels;
  for (const ToolNode& top : kTopGroups) {
    if (const ToolNode* hit = find_in(top, id, labels)) {
      std::string path;
      for (std::size_t i = 0; i < labels.size; ++i) {
        // No separator before the first label: "strip" gives "Tools → Clean", with one separator
        // for two labels.
        if (i) path += kLabelPathSeparator;
        path += labels.at[i];
      }
      return FoundTool{hit, std::move(path)};
    }
  }
  return std::nullopt;
}

nlohmann::ordered_json tool_node_json(const ToolNode& node) {
  // Made an array explicitly, because a default-constructed JSON value is null and a leaf would
  // then export null instead of [].
  nlohmann::ordered_json children = nlohmann::ordered_json::array();
  for (const ToolNode& child : node.children) children.push_back(tool_node_json(child));
  // ordered_json keeps the keys in the order written here, so reordering these lines changes the
  // exported text.
  return nlohmann::ordered_json{{"id", std::string(node.id)},
                                {"label", std::string(node.label)},
                                {"hint", std::string(node.hint)},
                                {"children", std::move(children)}};
}

}  // namespace ostl::runner
