// Decimal text of whole numbers, as the account and points views show them.
#pragma once

#include <cstdint>
#include <string>

namespace tamrel::winclient {

// "-" in front of a negative value, "0" for zero; every value of the type,
// the most negative one included.
std::string itoa64(std::int64_t value);

}  // namespace tamrel::winclient
