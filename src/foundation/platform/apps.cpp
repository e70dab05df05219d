#include "platform/apps.hpp"

namespace ostl::platform {

std::string strip_field_codes(std::string_view exec) {
  std::string out;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] != '%' || i + 1 == exec.size()) {
      out += exec[i];
      continue;
    }
    const char code = exec[++i];
    if (code == '%') out += '%';
    // Every other code stands for something the program is started with; none is passed.
  }
  // Codes standing alone leave runs of blanks behind.
  std::string squeezed;
  for (char c : out) {
    if (c == ' ' && (squeezed.empty() || squeezed.back() == ' ')) continue;
    squeezed += c;
  }
  while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
  return squeezed;
}

std::optional<std::vector<std::string>> exec_arguments(std::string_view exec) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ' || exec[i] == '\t' || exec[i] == '\n') {
      ++i;
      continue;
    }
    std::string word;
    bool only_code = false;  // the whole word is one field code: the word goes
    if (exec[i] == '"') {
      // Quoted whole; inside, a backslash escapes ", `, $ and itself, and field codes don't apply.
      for (++i;; ++i) {
        if (i == exec.size()) return std::nullopt;
        const char c = exec[i];
        if (c == '"') break;
        if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
          word += exec[++i];
        } else {
          word += c;
        }
      }
      ++i;
      if (i < exec.size() && exec[i] != ' ' && exec[i] != '\t' && exec[i] != '\n') return std::nullopt;
    } else {
      const std::size_t start = i;
      while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t' && exec[i] != '\n') ++i;
      const std::string_view raw = exec.substr(start, i - start);
      only_code = raw.size() == 2 && raw[0] == '%' && raw[1] != '%';
      word = strip_field_codes(raw);
    }
    if (!only_code) out.push_back(std::move(word));
  }
  if (out.empty() || out.front().empty()) return std::nullopt;
  return out;
}

}  // namespace ostl::platform
