#pragma once
// The XML walk of the workbook readers (expat): a handler sees each element's start and end and
// the text between. Internal to the document tools.
#include <optional>
#include <string>
#include <string_view>

namespace ostl::docs::sheet_parts {

// A SAX walk: start(name, attrs), end(name), text(chars).
struct XmlHandler {
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view name, const char** attrs) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view) {}
};

// Walks the whole document; false when it is not well-formed.
bool parse_xml(std::string_view xml, XmlHandler& h);

// An attribute by its full name; attrs is expat's null-ended list of names and values.
const char* attr(const char** attrs, std::string_view name);
// An attribute by local name, whatever its prefix.
const char* attr_local(const char** attrs, std::string_view local);
// A name without its prefix.
std::string_view local_name(std::string_view n);

// A number attribute or text (white space around it and a leading "+" allowed).
std::optional<double> xml_number(const std::string& s);

}  // namespace ostl::docs::sheet_parts
