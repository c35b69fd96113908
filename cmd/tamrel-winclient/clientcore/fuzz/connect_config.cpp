// Arbitrary bytes as a connect configuration file and as typed addresses.
// A configuration that parses is a valid one; a refusal always says why.
// Both normalisers give a form that they give back unchanged, and a
// rejection leaves every field empty.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cmd/tamrel-winclient/clientcore/address.h"
#include "cmd/tamrel-winclient/clientcore/config.h"

using namespace tamrel::winclient;

namespace {

void checkNormaliser(AddressResult (*normalise)(std::string_view), std::string_view text) {
  const AddressResult first = normalise(text);
  if (!first.Issue.empty()) {
    if (!first.Value.empty() || !first.Host.empty() || first.Port != 0) __builtin_trap();
    return;
  }
  if (first.Port < 1 || first.Port > 65535) __builtin_trap();
  const AddressResult again = normalise(first.Value);
  if (!again.Issue.empty() || again.Value != first.Value) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = ParseConfig(text);
  if (config && config->Validate()) __builtin_trap();
  if (!config && config.error().Message().empty()) __builtin_trap();
  checkNormaliser(NormalizeHostPortAddress, text);
  checkNormaliser(NormalizeHTTPBaseURL, text);
  return 0;
}
