/*
 * Converts Markdown files into complete web pages, one at a time: the file is read and decoded,
 * its line ends are made uniform, cmark-gfm renders the body, and the body is wrapped in a fixed
 * head and style before it is written beside its source's name with the ending html. The first
 * file that can't be read or written ends the run with its error.
 */
#include "runner/markdown.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/text_file.hpp"
#include "runner/messages.hpp"
#include "runner/output_names.hpp"

namespace ostl::runner {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMadeWebPages = "Made {} web page{}.";
constexpr const char* kCouldntOpen = "Couldn't open {}: {}";

// Exactly these; footnotes, smart punctuation, autolinks and the rest stay off.
constexpr const char* kExtensions[] = {"table", "strikethrough", "tasklist"};

// The page is built as head, title, style, body, tail. This piece ends inside the open title
// element and kPageStyle begins by closing it, so the title has to go between them.
constexpr std::string_view kPageHead =
    "<!doctype html>\n"
    "<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
    "initial-scale=1\"><title>";
constexpr std::string_view kPageStyle =
    "</title>\n"
    "<style>body{max-width:760px;margin:40px auto;padding:0 20px;font:17px/1.6 'Segoe "
    "UI',system-ui,sans-serif;color:#14231e}pre,code{font-family:Consolas,monospace;background:#eef3f1;border-"
    "radius:6px}pre{padding:12px;overflow:auto}code{padding:1px 4px}table{border-collapse:collapse}td,th{border:"
    "1px solid #c9d4cf;padding:6px 10px}img{max-width:100%}a{color:#128a4f}</style></head><body>\n";
constexpr std::string_view kPageTail = "</body></html>\n";

struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

}  // namespace

std::string markdown_to_html(std::string_view markdown) {
  // Registration changes state shared by the whole process, so it is done once even when several
  // threads convert at the same time.
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  // UNSAFE keeps raw HTML as CommonMark has it instead of replacing it with a comment.
  const int options = CMARK_OPT_UNSAFE;
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(options));
  for (const char* name : kExtensions) {
    // An extension that cmark doesn't know by this name is skipped, and its syntax then stays
    // plain text.
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeFree> doc(cmark_parser_finish(parser.get()));
  // The extension list belongs to the parser, so the parser has to live until rendering is done.
  // Without the list, tables and the like would be parsed but not rendered properly.
  char* html = cmark_render_html(doc.get(), options, cmark_parser_get_syntax_extensions(parser.get()));
  std::string out = html ? html : "";
  // The text was allocated by cmark's default allocator and has to go back to it, after the copy
  // into out.
  cmark_get_default_mem_allocator()->free(html);
  return out;
}

std::string web_page(std::string_view title, std::string_view body_html) {
  std::string page(kPageHead);
  // A '<' from a file name could begin a tag or close the title, so "a<b" becomes "a&lt;b". The
  // body is added as it is, being HTML already.
  for (char c : title) {
    if (c == '<') page += "&lt;";
    else page += c;
  }
  page += kPageStyle;
  page += body_html;
  page += kPageTail;
  return page;
}

std::expected<std::string, std::string> read_markdown_file(const fs::path& path) {
  auto bytes = core::files::read_bytes(path);
  if (!bytes) {
    return std::unexpected(
        fmt::format(kCouldntOpen, file_name_text(path).value_or(""), core::files::errno_text(bytes.error())));
  }
  const core::text::DecodedText decoded = core::text::decode_text_file(*bytes);
  if (!decoded.text) {
    return std::unexpected(fmt::format(kCouldntOpen, file_name_text(path).value_or(""),
                                       core::text::text_file_problem(decoded.problem)));
  }
  return core::text::crlf_to_lf(*decoded.text);
}

Outcome markdown_to_web_pages(std::span<const fs::path> paths) {
  RunResult result;
  for (const fs::path& file : filter_by_extension(paths, MARKDOWN_EXTS)) {
    auto text = read_markdown_file(file);
    // Pages made before the failing file stay on disk, though the error doesn't list them.
    if (!text) return std::unexpected(text.error());
    std::string page = web_page(file_stem(file), markdown_to_html(*text));
    // Published under a free name without replacing anything, so a racing run gets its own file.
    auto written = write_converted(file, "html", std::nullopt, page);
    if (!written) return std::unexpected(written.error());
    result.created.push_back(*written);
  }
  std::size_t made = result.created.size();
  result.message = fmt::format(fmt::runtime(kMadeWebPages), made, msg::plural_s(made));
  return needs_files_result(std::move(result), "Markdown");
}

}  // namespace ostl::runner
