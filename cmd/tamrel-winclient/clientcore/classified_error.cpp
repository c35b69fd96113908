#include "cmd/tamrel-winclient/clientcore/classified_error.h"

#include "cmd/tamrel-winclient/clientcore/language.h"

namespace tamrel::winclient {

std::string classifiedError::Error() const { return Code + ": " + Detail; }

std::string classifiedError::Category() const {
  switch (Kind) {
    case guiFailAddress: return "address_format";
    case guiFailUnreachable: return "unreachable";
    case guiFailHandshake:
    case guiFailAuth: return "auth";
    case guiFailUpdate: return "update";
    default: return "local";
  }
}

std::string classifiedError::Message() const { return langIsTraditionalChinese() ? Zh : En; }

base::Error classifiedError::AsError() const { return base::Error::With(*this, Error()); }

const classifiedError* FindClassified(const base::Error& err) { return base::As<classifiedError>(err); }

}  // namespace tamrel::winclient
