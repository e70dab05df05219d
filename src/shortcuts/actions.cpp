/*
 * Expands the brace words in a piece of an action's argument in one pass from left to right. Text
 * put in for a word is not scanned again, so a selection holding "{clipboard}" stays as it is.
 */
#include "shortcuts/actions.hpp"

#include <array>

#include "clipboard/clipboard.hpp"

namespace ostl::shortcuts {

std::string VerbContext::fill(std::string_view piece, FillIns which) const {
  static constexpr std::array<std::string_view, 4> kClockWords{"{date}", "{isodate}", "{time}", "{weekday}"};
  std::optional<clipboard::LocalTime> local;
  std::string out;
  out.reserve(piece.size());
  std::size_t i = 0;
  while (i < piece.size()) {
    const std::size_t brace = piece.find('{', i);
    if (brace == std::string_view::npos) break;
    out.append(piece.substr(i, brace - i));
    const std::string_view rest = piece.substr(brace);
    std::optional<std::size_t> taken;
    if (rest.starts_with("{selected}")) {
      out.append(selected);
      taken = std::string_view("{selected}").size();
    } else if (which == FillIns::All && rest.starts_with("{clipboard}")) {
      out.append(clipboard);
      taken = std::string_view("{clipboard}").size();
    } else if (which == FillIns::All) {
      for (auto word : kClockWords) {
        if (!rest.starts_with(word)) continue;
        // Converted at the first clock word only; later ones in the same piece reuse it.
        if (!local) local = clipboard::local_time_of(now);
        out.append(clipboard::fill_templates(word, *local, {}));
        taken = word.size();
        break;
      }
    }
    if (!taken) {
      // An unknown word, or one `which` leaves out, loses nothing: only its brace is copied and
      // the scan goes on behind it, so "{{selected}" gives "{" and the selection.
      out.push_back('{');
      taken = 1;
    }
    i = brace + *taken;
  }
  if (i < piece.size()) out.append(piece.substr(i));
  return out;
}

}  // namespace ostl::shortcuts
