// The package's sentinel errors and the classification of the Windows error
// codes that the driver library gives. The client's error model recognises
// the sentinels by identity and by the key phrases of their texts, so the
// texts are part of the contract.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace tamrel::wintun {

extern const base::Error ErrComponentMissing;
// The same error value as ErrComponentMissing.
extern const base::Error& ErrDriverMissing;
extern const base::Error ErrDriverNotStarted;
extern const base::Error ErrPermissionDenied;
// Part of the client's vocabulary; nothing here gives it.
extern const base::Error ErrInitFailed;
extern const base::Error ErrAdapterFailed;

// "tamrel/wintun: <operation> 失败（win32=<code>）: <sentinel>", with the
// sentinel and the Windows code both testable.
base::Error classifyWinError(std::string_view operation, std::uint32_t code);

// The failure of a call whose library or function could not be bound: both
// ErrComponentMissing and the loader's error (with its Windows code) testable.
base::Error errDLLUnavailable(std::string_view function, const base::Error& loader_error);

}  // namespace tamrel::wintun
