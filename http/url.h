// URLs as the control-plane calls take them apart and put them together:
// scheme, host, port, path, query and fragment, and the query's key/value
// pairs in the standard form encoding.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tamrel::http {

struct URL {
  std::string scheme;    // lower case: "http", "https"
  std::string host;      // without brackets for an IPv6 literal
  std::string port;      // empty when the URL gives none
  std::string path;      // as given (escaped form), "" or beginning with "/"
  std::string rawQuery;  // without the "?"
  std::string fragment;  // without the "#"

  // The URL put together again.
  std::string String() const;
};

// An absolute http or https URL with a host; anything else fails with
// "tamrel/http: invalid URL ..." naming what is wrong.
base::Result<URL> ParseURL(std::string_view text);

// reference (a redirect's Location: absolute, or relative to base) made
// absolute against base; the result must be an http or https URL too.
base::Result<std::string> ResolveReference(std::string_view base, std::string_view reference);

// A query's values by key, each key's values in the order given.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// Form-decoded pairs of a raw query ("+" is a space, %XX escapes); a pair
// that does not decode fails.
base::Result<QueryValues> ParseQuery(std::string_view rawQuery);
// The pairs form-encoded, keys in sorted order, as "a=1&b=x+y".
std::string EncodeQuery(const QueryValues& values);

}  // namespace tamrel::http
