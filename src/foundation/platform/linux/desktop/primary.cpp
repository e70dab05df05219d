/*
 * Reads PRIMARY only after checking that its owner and the given window belong to the same X
 * client, so text selected in another program is turned down before any conversion is requested. A
 * lock around the whole exchange keeps concurrent callers from mixing their requests on the one
 * reader.
 */
#include "platform/linux/desktop/primary.hpp"

#include <mutex>

#include "platform/linux/desktop/selection_reader.hpp"

namespace ostl::platform::linux_ {
namespace {

class XcbPrimary final : public PrimarySelection {
 public:
  explicit XcbPrimary(std::unique_ptr<SelectionReader> reader) : reader_(std::move(reader)) {
    utf8_ = reader_->atom("UTF8_STRING");
  }

  std::optional<std::string> text_held_by(std::uint64_t front, std::chrono::milliseconds wait) override {
    if (front == 0) return std::nullopt;
    std::lock_guard lock(mu_);
    auto owner = reader_->owner(XCB_ATOM_PRIMARY);
    if (!owner) return std::nullopt;
    // Every window of one client shares the bits outside the server's resource mask.
    const std::uint32_t mask = xcb_get_setup(reader_->conn())->resource_id_mask;
    // With a mask of 0x1fffff, owner 0x2400007 and front 0x2400001 both reduce to 0x2400000 and
    // match; an owner of 0x2600007 reduces to 0x2600000 and doesn't.
    if ((*owner & ~mask) != (static_cast<std::uint32_t>(front) & ~mask)) return std::nullopt;
    auto text = reader_->convert(XCB_ATOM_PRIMARY, utf8_, XCB_CURRENT_TIME, wait);
    if (!text) return std::nullopt;
    // Text ends at the first NUL, if there is one; a selection that begins with NUL therefore
    // counts as empty and gives none.
    if (auto nul = text->find('\0'); nul != std::string::npos) text->resize(nul);
    if (text->empty()) return std::nullopt;
    return text;
  }

 private:
  std::mutex mu_;
  std::unique_ptr<SelectionReader> reader_;
  xcb_atom_t utf8_ = XCB_ATOM_NONE;
};

}  // namespace

std::expected<std::unique_ptr<PrimarySelection>, std::string> PrimarySelection::open() {
  auto reader = SelectionReader::open();
  if (!reader) return std::unexpected(reader.error());
  return std::unique_ptr<PrimarySelection>(std::make_unique<XcbPrimary>(std::move(*reader)));
}

}  // namespace ostl::platform::linux_
