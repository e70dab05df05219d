// The HTTP client over libcurl: one easy handle per request.
#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace ostl::platform {

namespace {

// curl_global_init is not safe to run from two threads at once in every build of libcurl.
// call_once makes later callers wait until the first has finished, so http_send can start with
// this on whatever thread it runs.
void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state on_answer keeps through one transfer. received also counts bytes that were dropped;
// over and error record why the callback ended the transfer, because curl itself reports just a
// write error.
struct Sink {
  const HttpRequest& request;
  std::string& body;
  std::uint64_t received = 0;
  bool over = false;
  std::optional<std::string> error;
};

// Returning anything but n makes curl end the transfer. Without fail_past_limit the surplus is
// dropped yet reported as taken: with a limit of 10 and 8 received, a piece of 5 has room for 2,
// so 2 bytes are kept and received becomes 13. The min() then holds room at 0 instead of letting
// the subtraction wrap.
std::size_t on_answer(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  const std::uint64_t limit = sink->request.answer_limit;
  const std::uint64_t room = limit - std::min(limit, sink->received);
  if (n > room && sink->request.fail_past_limit) {
    sink->over = true;
    return 0;  // ends the transfer
  }
  sink->received += n;
  const std::string_view piece(data, std::min<std::uint64_t>(n, room));
  if (sink->request.on_body) {
    // Past the limit the transfer runs on, but on_body is not called with nothing.
    if (piece.empty()) return n;
    sink->error = sink->request.on_body(piece);
    return sink->error ? 0 : n;
  }
  sink->body.append(piece);
  return n;
}

std::size_t on_read(char* into, std::size_t size, std::size_t count, void* user) {
  auto* in = static_cast<std::FILE*>(user);
  const std::size_t n = std::fread(into, 1, size * count, in);
  // fread gives 0 both at the end of the file and on a failure; without this check a read error
  // would pass for the end of the body.
  if (n == 0 && std::ferror(in)) return CURL_READFUNC_ABORT;
  return n;
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

Slist slist_of(const std::vector<std::string>& items) {
  curl_slist* l = nullptr;
  // The append copies the string and returns the list's head. No items leave a null list, which
  // http_send tests before it sets CURLOPT_RESOLVE.
  for (const auto& item : items) l = curl_slist_append(l, item.c_str());
  return Slist(l);
}

HttpFailure failure(std::string text) { return HttpFailure{std::move(text), 0}; }

}  // namespace

std::string failure_text(const HttpFailure& f) {
  return f.os_error != 0 ? "io: " + std::string(std::strerror(f.os_error)) : f.text;
}

std::string larger_than_text(std::uint64_t limit) { return fmt::format("the download is larger than {} bytes", limit); }

std::expected<HttpAnswer, HttpFailure> http_send(const HttpRequest& r) {
  curl_init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return std::unexpected(failure("the HTTP client could not start"));
  CURL* h = handle.get();
  // Zeroed, so an empty first byte later means that curl wrote no message of its own.
  char errbuf[CURL_ERROR_SIZE] = {};
  HttpAnswer answer;
  Sink sink{r, answer.body};

  std::vector<std::string> headers = r.headers;
  headers.emplace_back("Expect:");  // no 100-continue round trip before a body
  // A name with nothing after the colon makes curl leave out the header it would add by itself,
  // here the form type it gives a POST.
  if (r.method == "POST") headers.emplace_back("Content-Type:");
  // curl keeps a pointer to these lists and does not copy them, so they must live until the
  // transfer is over.
  Slist header_list = slist_of(headers);
  Slist resolve_list = slist_of(r.resolve);

  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, r.protocols.c_str());
  // The same set as for the first address, so a redirect can't lead to a scheme the caller did not
  // allow.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, r.protocols.c_str());
  // With 0 redirects a 3xx answer is not followed and comes back to the caller as it is.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, r.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(r.max_redirects));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!r.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, r.ca_file.c_str());
  // "*" matches every host, so a proxy set in the environment is not used.
  if (r.direct) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  // Worker threads make requests: no SIGALRM for name lookups' time limits.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, r.connect_timeout_seconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, r.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, r.low_speed_seconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, r.timeout_seconds);
  // Ends the transfer early when the server announces a size over the limit; on_answer catches the
  // answers whose size is not known beforehand.
  if (r.fail_past_limit) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.answer_limit));
  if (r.fail_on_error_status) curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  if (!r.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, r.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  if (resolve_list) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve_list.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_answer);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (r.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The file is read from its current position, and body_length tells curl how much to expect.
    if (r.body_file) {
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_read);
      curl_easy_setopt(h, CURLOPT_READDATA, r.body_file);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body_length));
    } else {
      // curl does not copy this buffer; the request outlives the call. The explicit size lets the
      // body hold zero bytes.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    }
  }
  const CURLcode rc = curl_easy_perform(h);
  // The callback's own reasons come first: ending the transfer there also sets rc, whose general
  // write error would hide them.
  if (sink.error) return std::unexpected(failure(std::move(*sink.error)));
  if (sink.over || rc == CURLE_FILESIZE_EXCEEDED) return std::unexpected(failure(larger_than_text(r.answer_limit)));
  if (rc != CURLE_OK) {
    HttpFailure f = failure(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    // For socket failures the system's error number says more than curl's text. If it is 0,
    // failure_text still falls back to the text.
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR) {
      long os_errno = 0;
      curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
      f.os_error = static_cast<int>(os_errno);
    }
    return std::unexpected(std::move(f));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

std::optional<WebAddress> parse_web_address(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  const std::string whole(text);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, whole.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto part = [&](CURLUPart which, unsigned flags) -> std::string {
    char* got = nullptr;
    if (curl_url_get(url.get(), which, &got, flags) != CURLUE_OK || !got) return "";
    std::string out(got);
    curl_free(got);
    return out;
  };
  WebAddress address;
  address.scheme = part(CURLUPART_SCHEME, 0);
  address.host = part(CURLUPART_HOST, 0);
  const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  address.port = port.empty() ? 0 : std::stoi(port);
  return address;
}

}  // namespace ostl::platform
