/*
 * Vets the headers of a request and does the caseless lookup in a reply. CheckHeaders walks the
 * list in order and stops at the first bad header; its error text comes from Describe and Invalid,
 * so it may quote a name but never a value.
 */
#include "http/headers.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace tamrel::http {

namespace {

bool IsTokenChar(char c) {
  // The cast matters: isalnum is undefined for a negative char, which a byte above 0x7F can be.
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool CanSplitHeaderBlock(std::string_view value) {
  // The explicit length 3 keeps NUL in the set; a plain literal would end before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The name goes into the error only when it is a token: a bad name may be
// a value pasted into the wrong field.
std::string Describe(std::string_view name) {
  return IsToken(name) ? fmt::format("header \"{}\"", name) : std::string("a header name that is not a token");
}

base::Error Invalid(std::string_view detail) {
  // Wrapping lets base::Is still match ErrInvalidHeader behind the longer text.
  return base::WrapText(fmt::format("{}: {}", ErrInvalidHeader.Message(), detail), ErrInvalidHeader);
}

}  // namespace

bool IsToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar); }

base::Error CheckHeaders(const std::vector<Header>& headers) {
  for (const auto& header : headers) {
    if (!IsToken(header.name)) return Invalid(Describe(header.name));
    if (CanSplitHeaderBlock(header.value)) return Invalid(Describe(header.name) + " holds CR, LF or NUL");
  }
  return {};
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string> Response::HeaderValue(std::string_view name) const {
  for (const auto& header : headers) {
    if (EqualFold(header.name, name)) return header.value;
  }
  return std::nullopt;
}

}  // namespace tamrel::http
