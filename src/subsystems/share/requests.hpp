#pragma once
// How the sharing server reads requests and builds answers: the target split into path and query,
// percent decoding, the authenticated caller, and the JSON and plain-text answers.
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "platform/http_server.hpp"

namespace ostl::share {

using Query = std::map<std::string, std::string, std::less<>>;

struct Target {
  std::string path;  // up to the first "?", never decoded
  Query query;
};

// Path before the first "?"; the rest cut at "&" and each piece at its first "=", empty keys
// skipped, a later key replacing an earlier one.
Target split_target(std::string_view target);
// "+" as a blank, "%XX" as its byte, any other "%" kept; invalid UTF-8 becomes U+FFFD.
std::string percent_decode(std::string_view text);

// Who an authenticated request comes from.
struct PhoneCaller {
  std::string token;
};
struct PcCaller {
  std::string name;  // cleaned by safe_file_name
};
using Caller = std::variant<PhoneCaller, PcCaller>;

using Response = platform::http::Response;

// 200 with compact JSON, "application/json".
Response reply_json(const nlohmann::ordered_json& value);
// 200 with the bytes and that Content-Type.
Response respond_with_type(std::string bytes, std::string content_type);
// The status and the sentence, "text/plain; charset=UTF-8".
using platform::http::plain_text;

// The sentences of the answers every route may give.
inline constexpr const char* kNotFound = "Not found";
inline constexpr const char* kBadRequest = "Bad request";
inline constexpr const char* kTooLarge = "That request is too large.";

}  // namespace ostl::share
