#pragma once
// The Content-Type the page server gives what it serves, by file name extension.
#include <string>
#include <string_view>

namespace ostl::shell {

// The extension after the last dot of the last path element, lower-cased; empty without one.
std::string extension_of(std::string_view path);
// The front end's files.
std::string page_content_type(std::string_view path);
// The local files the asset protocol hands to pages (media previews, pictures).
std::string file_content_type(std::string_view path);

}  // namespace ostl::shell
