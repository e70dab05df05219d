#pragma once
// Limits a parsed PDF must keep before any page work starts. The PDF object library and the page
// renderer walk page trees, bookmarks, form fields and what a page reaches by recursion, and
// unpack content streams whole: a hostile file could nest objects deep enough to exhaust a
// thread's stack, or hold a small stream that unpacks to gigabytes. Internal to the document tools.
#include <cstdint>
#include <optional>
#include <string>

class QPDF;

namespace ostl::docs {

// Levels of page tree, bookmarks or form fields, and chains of objects a page reaches.
inline constexpr int kMaxPdfNesting = 1000;
// Unpacked bytes of one content stream (a page's, a form's or a pattern's), and of all of them.
inline constexpr std::uint64_t kMaxContentStreamBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMaxContentBytes = std::uint64_t{256} << 20;

// The reason the document is refused, in words for "Couldn't open {}: {}"; nothing when it is
// within the limits. Walks with explicit stacks only; reads no more than the limits allow.
std::optional<std::string> pdf_bounds_problem(QPDF& doc);

}  // namespace ostl::docs
