// Arbitrary text as a URL, as a redirect's Location against a fixed base,
// and as a raw query. Whatever parses must come back the same when put
// together and parsed again, and a resolved Location must itself parse.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/url.h"

using namespace tamrel;

namespace {

void Require(bool holds) {
  if (!holds) __builtin_trap();
}

void CheckURL(std::string_view text) {
  auto url = http::ParseURL(text);
  if (!url) return;
  Require(url->scheme == "http" || url->scheme == "https");
  Require(!url->host.empty());
  auto again = http::ParseURL(url->String());
  Require(again.has_value());
  Require(again->String() == url->String());
}

void CheckLocation(std::string_view text) {
  auto joined = http::ResolveReference("http://127.0.0.1:8080/a/b?c=d", text);
  if (joined) Require(http::ParseURL(*joined).has_value());
}

void CheckQuery(std::string_view text) {
  auto values = http::ParseQuery(text);
  if (!values) return;
  auto again = http::ParseQuery(http::EncodeQuery(*values));
  Require(again.has_value());
  Require(*again == *values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckURL(text);
  CheckLocation(text);
  CheckQuery(text);
  return 0;
}
