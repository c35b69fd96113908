#include <algorithm>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "http/client.h"
#include "http/headers.h"
#include "http/url.h"

namespace tamrel::http {

namespace {

// Only these are ever spoken, on the first request and on any later one.
constexpr const char* kProtocols = "http,https";

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

base::Error GlobalInit() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) return base::Errorf("tamrel/http: libcurl did not start: {}", curl_easy_strerror(result));
  return {};
}

// What the callbacks fill in while one exchange runs. The body goes either
// into the response, up to the cap, or to the sink, which takes it whole.
struct Exchange {
  CURL* easy = nullptr;
  std::size_t bodyCap = 0;
  BodySink* sink = nullptr;
  Response response;
  bool capReached = false;
  bool sinkAsked = false;
  bool sinkWants = false;
  base::Error sinkError;

  // Asks the sink once, with the status as libcurl has read it so far.
  bool SinkWantsBody() {
    if (!sinkAsked) {
      sinkAsked = true;
      long status = 0;
      if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) response.status = static_cast<int>(status);
      sinkWants = sink->Wanted(response);
    }
    return sinkWants;
  }

  // Whether libcurl stopped because this side asked it to.
  bool StoppedHere() const { return capReached || (sinkAsked && (!sinkWants || sinkError)); }
};

std::size_t IntoSink(Exchange& exchange, const char* data, std::size_t length) {
  if (!exchange.SinkWantsBody()) return 0;
  if (auto err = exchange.sink->Write({data, length})) {
    exchange.sinkError = err;
    return 0;
  }
  return length;
}

std::size_t IntoResponse(Exchange& exchange, const char* data, std::size_t length) {
  std::string& body = exchange.response.body;
  std::size_t room = exchange.bodyCap - std::min(exchange.bodyCap, body.size());
  if (length <= room) {
    body.append(data, length);
    return length;
  }
  body.append(data, room);
  exchange.capReached = true;
  exchange.response.bodyTruncated = true;
  return room;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& exchange = *static_cast<Exchange*>(userdata);
  std::size_t length = size * count;
  // Either way a short count makes libcurl stop reading; the rest of the
  // reply is never taken in.
  return exchange.sink ? IntoSink(exchange, data, length) : IntoResponse(exchange, data, length);
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& headers = static_cast<Exchange*>(userdata)->response.headers;
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a 100 Continue, say): only the final reply's
    // headers count.
    headers.clear();
  } else if ((line.starts_with(' ') || line.starts_with('\t')) && !headers.empty()) {
    headers.back().value += " ";
    headers.back().value += TrimSpace(line);
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    headers.push_back({std::string(line.substr(0, colon)), std::string(TrimSpace(line.substr(colon + 1)))});
  }
  return size * count;
}

bool HasHeader(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& header) { return EqualFold(header.name, name); });
}

// Whether libcurl is handed the body as POST fields (an empty POST too).
bool SendsBody(const Request& request) { return !request.body.empty() || request.method == "POST"; }

base::Result<HeaderList> BuildHeaderList(const Request& request) {
  std::vector<std::string> lines;
  for (const auto& header : request.headers) {
    // libcurl sends "Name;" as a header with an empty value; "Name:" would
    // remove it.
    lines.push_back(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // Without these, libcurl would add a form content type of its own to a
  // body and wait for a 100 Continue before sending a large one.
  if (SendsBody(request) && !HasHeader(request.headers, "Content-Type")) lines.push_back("Content-Type:");
  if (!HasHeader(request.headers, "Expect")) lines.push_back("Expect:");
  HeaderList list;
  for (const auto& line : lines) {
    // The head stays the same after the first line; a failed append leaves
    // the lines so far to the list's owner.
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (!head) return base::Fail(base::NewError("tamrel/http: out of memory"));
    if (!list) list.reset(head);
  }
  return list;
}

// The URL as error texts show it: its query may hold a credential.
std::string Shown(const Request& request) {
  auto url = ParseURL(request.url);
  if (!url) return "an invalid URL";
  url->rawQuery.clear();
  url->fragment.clear();
  return url->String();
}

class CurlTransportImpl : public Transport {
 public:
  explicit CurlTransportImpl(std::shared_ptr<BodySink> sink) : sink_(std::move(sink)) {}

  base::Result<Response> RoundTrip(const Request& request, const RoundTripOptions& options) override {
    if (sink_ && (request.method != "GET" || !request.body.empty())) {
      return base::Fail(base::NewError("tamrel/http: a streamed exchange is a GET without a body"));
    }
    if (auto err = CheckHeaders(request.headers)) return base::Fail(err);
    if (auto url = ParseURL(request.url); !url) return base::Fail(url.error());
    if (auto err = GlobalInit()) return base::Fail(err);
    Easy easy(curl_easy_init());
    if (!easy) return base::Fail(base::NewError("tamrel/http: libcurl could not make a handle"));
    auto headers = BuildHeaderList(request);
    if (!headers) return base::Fail(headers.error());

    Exchange exchange;
    exchange.easy = easy.get();
    exchange.bodyCap = options.bodyCap;
    exchange.sink = sink_.get();
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* h = easy.get();
    bool set = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kProtocols) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers->get()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeaderLine) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange) == CURLE_OK;
    if (set && !options.caFile.empty()) set = curl_easy_setopt(h, CURLOPT_CAINFO, options.caFile.c_str()) == CURLE_OK;
    if (set) set = SetMethod(h, request);
    if (!set) return base::Fail(base::Errorf("tamrel/http: libcurl refused an option: {}", errorText));

    if (options.deadline != std::chrono::steady_clock::time_point{}) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(options.deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds::zero()) return base::Fail(ErrTimeout);
      // Zero would mean no limit to libcurl.
      long ms = std::max<long>(1, static_cast<long>(left.count()));
      if (curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms) != CURLE_OK ||
          curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms) != CURLE_OK) {
        return base::Fail(base::NewError("tamrel/http: libcurl refused the time limit"));
      }
    }

    CURLcode rc = curl_easy_perform(h);
    if (exchange.sinkError) return base::Fail(exchange.sinkError);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && exchange.StoppedHere())) {
      std::string detail = errorText[0] ? errorText : curl_easy_strerror(rc);
      if (rc == CURLE_OPERATION_TIMEDOUT) {
        return base::Fail(base::WrapText(fmt::format("{}: {}", ErrTimeout.Message(), detail), ErrTimeout));
      }
      return base::Fail(base::Errorf("tamrel/http: {} {}: {}", request.method, Shown(request), detail));
    }
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
      return base::Fail(base::NewError("tamrel/http: no status from libcurl"));
    }
    exchange.response.status = static_cast<int>(status);
    // A reply without a body never reached the body callback.
    if (exchange.sink) exchange.SinkWantsBody();
    exchange.response.url = request.url;
    return std::move(exchange.response);
  }

 private:
  static bool SetMethod(CURL* h, const Request& request) {
    if (request.method == "HEAD") return curl_easy_setopt(h, CURLOPT_NOBODY, 1L) == CURLE_OK;
    if (request.method == "GET" && request.body.empty()) return curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    if (SendsBody(request)) {
      if (curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()) != CURLE_OK ||
          curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) != CURLE_OK) {
        return false;
      }
    }
    if (request.method == "POST") return true;
    return curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
  }

  // Null: bodies are kept in the response.
  std::shared_ptr<BodySink> sink_;
};

}  // namespace

std::shared_ptr<Transport> CurlTransport(std::shared_ptr<BodySink> sink) {
  if (sink) return std::make_shared<CurlTransportImpl>(std::move(sink));
  static const auto buffered = std::make_shared<CurlTransportImpl>(nullptr);
  return buffered;
}

}  // namespace tamrel::http
