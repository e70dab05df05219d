/*
 * Runs one blocking HTTP exchange on a libcurl handle of its own. http_send turns the request into
 * options, libcurl calls back into on_answer and on_read while the transfer runs, and the outcome
 * is either the answer or an error text. libcurl keeps bare pointers to the header list, the error
 * buffer and the sink, so they are locals that last until the transfer ends.
 */
#include "share/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace ostl::share {

namespace {

void curl_init_once() {
  // Concurrent first calls wait here until libcurl's global set-up is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string* body;
  std::size_t limit;
};

// With a limit of 65536 and 65000 bytes held, a chunk of 1000 adds 536. The whole chunk is still
// reported as taken, since a smaller count would make libcurl fail the transfer.
std::size_t on_answer(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  const std::size_t room = sink->limit - std::min(sink->limit, sink->body->size());
  sink->body->append(data, std::min(n, room));
  return n;
}

std::size_t on_read(char* into, std::size_t size, std::size_t count, void* user) {
  auto* in = static_cast<std::FILE*>(user);
  const std::size_t n = std::fread(into, 1, size * count, in);
  // A zero count alone means the end of the file, so a read error has to abort explicitly.
  if (n == 0 && std::ferror(in)) return CURL_READFUNC_ABORT;
  return n;
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

Slist slist_of(const std::vector<std::string>& items) {
  curl_slist* l = nullptr;
  for (const auto& item : items) l = curl_slist_append(l, item.c_str());
  return Slist(l);
}

}  // namespace

std::expected<HttpAnswer, std::string> http_send(const HttpRequest& r) {
  curl_init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return std::unexpected(std::string("the HTTP client could not start"));
  CURL* h = handle.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  HttpAnswer answer;
  Sink sink{&answer.body, r.answer_limit};

  std::vector<std::string> headers = r.headers;
  headers.emplace_back("Expect:");  // no 100-continue round trip before a body
  // The empty value removes libcurl's own form type for a POST; a Content-Type listed by the
  // caller is still sent.
  if (r.method == "POST") headers.emplace_back("Content-Type:");
  Slist header_list = slist_of(headers);
  Slist resolve_list = slist_of(r.resolve);

  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, r.protocols.c_str());
  // A redirect comes back as an answer with its 3xx status.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, r.connect_timeout_seconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, r.low_speed_seconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, r.timeout_seconds);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  if (resolve_list) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve_list.get());
  if (!r.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, r.ca_file.c_str());
  if (r.direct) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_answer);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (r.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    if (r.body_file) {
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_read);
      curl_easy_setopt(h, CURLOPT_READDATA, r.body_file);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body_length));
    } else {
      // libcurl doesn't copy these bytes, so the request must outlive the transfer; the explicit
      // size lets them contain zeros.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    }
  }
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    // For these three results the system's error number says more than libcurl's text, as in "io:
    // Connection refused".
    if ((rc == CURLE_COULDNT_CONNECT || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR) && os_errno != 0) {
      return std::unexpected("io: " + std::string(std::strerror(static_cast<int>(os_errno))));
    }
    return std::unexpected(std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace ostl::share
