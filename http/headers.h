// Checks on what a caller puts in a request before any of it reaches a
// transport: header names must be HTTP tokens and values must not be able
// to split the header block.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/client.h"

namespace tamrel::http {

// A token as RFC 9110 defines it (a method or a header name): one or more
// of the visible characters that are not delimiters.
bool IsToken(std::string_view text);

// ErrInvalidHeader, wrapped with the name of the first bad header; a value
// is never put in the text (it may be a credential).
base::Error CheckHeaders(const std::vector<Header>& headers);

// Header names compare without regard to ASCII case.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace tamrel::http
