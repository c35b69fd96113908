// Values built into the program (the production control plane, the legal
// pages), read through one function. Only a test may replace one, in its
// own process and for a scope; nothing a user's environment holds can
// redirect them.
#pragma once

#include <string>
#include <string_view>

namespace tamrel::winclient {

enum class builtinSetting {
  productionAPIBase,  // the operator's control plane
  legalPageBase,      // the terms and privacy pages
  operatorSiteHost,   // the operator's web site, which also serves update files
  updateSigningKey,   // Base64 of the public key that signs update files
};

// The built-in value, or the innermost live override of it.
std::string builtinValue(builtinSetting setting);

// Replaces one built-in value until it goes out of scope; nested guards of
// one setting restore in reverse order.
class scopedBuiltinOverride {
 public:
  scopedBuiltinOverride(builtinSetting setting, std::string value);
  ~scopedBuiltinOverride();
  scopedBuiltinOverride(const scopedBuiltinOverride&) = delete;
  scopedBuiltinOverride& operator=(const scopedBuiltinOverride&) = delete;

 private:
  builtinSetting setting_;
  std::string replaced_;
};

}  // namespace tamrel::winclient
