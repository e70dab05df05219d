#pragma once
// Markdown and plain-text files to self-contained web pages beside them ("doc:html").
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "runner/runner.hpp"

namespace ostl::runner {

// CommonMark with exactly tables, strikethrough and task lists; raw HTML passes through.
std::string markdown_to_html(std::string_view markdown);

// The page template filled with the title (each "<" written "&lt;") and the body.
std::string web_page(std::string_view title, std::string_view body_html);

// The whole file as UTF-8 (invalid sequences become U+FFFD) with "\r\n" turned into "\n", or
// "Couldn't open {name}: {reason}".
std::expected<std::string, std::string> read_markdown_file(const std::filesystem::path& path);

// "doc:html": every md, markdown and txt file of the selection, in order, to "<stem>.html"
// (numbered when taken; never replacing a file). Stops at the first failure. With no such file:
// "That option needs Markdown files.".
Outcome markdown_to_web_pages(std::span<const std::filesystem::path> paths);

}  // namespace ostl::runner
