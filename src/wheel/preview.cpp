/*
 * Turns a wheel preview into ordered JSON, with both sides sharing one shape. Absent optional
 * parts are written as null, so every key is present and in the same order.
 */
#include "wheel/preview.hpp"

#include <nlohmann/json.hpp>

namespace ostl::wheel {

namespace {
using OJson = nlohmann::ordered_json;

OJson side_json(const PreviewSide& s) {
  OJson j = OJson::object();
  j["name"] = s.name;
  j["detail"] = s.detail;
  j["image"] = s.image ? OJson(*s.image) : OJson(nullptr);
  return j;
}
}  // namespace

OJson preview_to_json(const WheelPreview& p) {
  OJson j = OJson::object();
  j["before"] = side_json(p.before);
  j["after"] = p.after ? side_json(*p.after) : OJson(nullptr);
  j["note"] = p.note ? OJson(*p.note) : OJson(nullptr);
  j["more"] = p.more;
  return j;
}

}  // namespace ostl::wheel
