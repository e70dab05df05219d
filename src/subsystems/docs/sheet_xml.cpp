// The XML walk of the workbook readers over expat.
#include "docs/sheet_xml.hpp"

#include <algorithm>
#include <charconv>

#include <expat.h>

#include "docs/io.hpp"

namespace ostl::docs::sheet_parts {

// Feeds a document held in memory through expat and passes its events to the handler, with helpers
// the handler uses to look up names, attributes and numbers. A false result can come after events
// were already delivered, so what the handler gathered is then incomplete.
bool parse_xml(std::string_view xml, XmlHandler& h) {
  XML_Parser p = XML_ParserCreate("UTF-8");
  if (!p) return false;
  XML_SetUserData(p, &h);
  XML_SetElementHandler(
      p, [](void* u, const XML_Char* n, const XML_Char** a) { static_cast<XmlHandler*>(u)->start(n, a); },
      [](void* u, const XML_Char* n) { static_cast<XmlHandler*>(u)->end(n); });
  // Expat may split one run of text over several calls, so a handler has to append the pieces
  // until the element ends.
  XML_SetCharacterDataHandler(p, [](void* u, const XML_Char* s, int len) {
    static_cast<XmlHandler*>(u)->text(std::string_view(s, static_cast<std::size_t>(len)));
  });
  bool ok = true;
  constexpr std::size_t kChunk = 1 << 24;
  for (std::size_t at = 0; ok; at += kChunk) {
    // XML_Parse takes its length as an int, so large input goes in 16 MiB chunks. Empty input
    // still makes one final call, which fails for want of a root element.
    const std::size_t n = std::min(kChunk, xml.size() - std::min(at, xml.size()));
    const bool last = at + n >= xml.size();
    ok = XML_Parse(p, xml.data() + at, static_cast<int>(n), last) == XML_STATUS_OK;
    if (last) break;
  }
  XML_ParserFree(p);
  return ok;
}

const char* attr(const char** attrs, std::string_view name) {
  for (int i = 0; attrs[i]; i += 2)
    if (name == attrs[i]) return attrs[i + 1];
  return nullptr;
}
const char* attr_local(const char** attrs, std::string_view local) {
  for (int i = 0; attrs[i]; i += 2) {
    std::string_view n = attrs[i];
    auto colon = n.find(':');
    if ((colon == std::string_view::npos ? n : n.substr(colon + 1)) == local) return attrs[i + 1];
  }
  return nullptr;
}
std::string_view local_name(std::string_view n) {
  auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

std::optional<double> xml_number(const std::string& s) {
  double v = 0;
  std::string_view t = trim_white(s);
  // from_chars doesn't accept a leading plus. The whole text must then be used up, so "12px" gives
  // nothing.
  if (t.starts_with('+')) t.remove_prefix(1);
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace ostl::docs::sheet_parts
