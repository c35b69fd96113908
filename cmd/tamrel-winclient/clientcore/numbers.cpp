#include "cmd/tamrel-winclient/clientcore/numbers.h"

#include <algorithm>

namespace tamrel::winclient {

std::string itoa64(std::int64_t value) {
  // The magnitude in unsigned arithmetic: negating the most negative value
  // as a signed number overflows.
  std::uint64_t magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                      : static_cast<std::uint64_t>(value);
  std::string text;
  do {
    text.push_back(static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) text.push_back('-');
  std::reverse(text.begin(), text.end());
  return text;
}

}  // namespace tamrel::winclient
