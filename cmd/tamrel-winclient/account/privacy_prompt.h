// The console's question before a connect run: shown only while no
// acceptance is recorded, and recording one when the user answers yes.
#pragma once

#include <cstdio>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace tamrel::winclient {

// The most of one answer that is read.
inline constexpr std::size_t privacyAnswerLimit = 64;

// Accepted at once, without output, when an accepted record loads.
// Otherwise writes the disclosure and the question to out, reads one answer
// of at most privacyAnswerLimit bytes with a single read of in's descriptor
// (nothing may be buffered in in), and accepts "yes" or "y" in any letter
// case, saving the acceptance with clock's time. Any other answer, an empty
// one or a failed read is not accepted, and nothing is written. The error
// is that of writing the question or of saving.
base::Result<bool> promptPrivacyAcceptance(std::string_view dir, std::FILE* in, std::FILE* out,
                                           const base::Clock& clock = base::RealClock());

}  // namespace tamrel::winclient
