#pragma once
// The Share tab's view: ShareStatus with the pairing QR code.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ostl::shell {
class App;
}
namespace ostl::common {
class CommandTable;
}

namespace ostl::share {

inline constexpr int kSharePort = 47613;

// The address this PC would use toward the local network; "127.0.0.1" when there is none.
std::string lan_address();
// The QR code of `text` (level M, 4-module quiet zone) as one line of SVG; empty when it can't be made.
std::string qr_svg(std::string_view text);
// share_get's answer.
nlohmann::ordered_json share_status(shell::App& app);

void register_status_commands(common::CommandTable& table);

}  // namespace ostl::share
