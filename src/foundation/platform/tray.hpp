#pragma once
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace ostl::platform {

struct TrayItem {
  std::string id;
  std::string text;
};

class Tray {
 public:
  using MenuHandler = std::function<void(const std::string& id)>;
  virtual ~Tray() = default;
  // Creates the icon with its menu; the handler runs on the main thread.
  virtual std::expected<void, std::string> create(const std::vector<TrayItem>& items,
                                                  const std::string& tooltip, bool light_theme,
                                                  MenuHandler on_menu) = 0;
  virtual void set_item_text(const std::string& id, const std::string& text) = 0;
  virtual void set_tooltip(const std::string& tooltip) = 0;
};

}  // namespace ostl::platform
