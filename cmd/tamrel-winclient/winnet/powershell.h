// Runs the PowerShell scripts through which every inspection and change of
// the host's network goes, under a time budget, and turns their failures into
// errors that carry a fixed failure class and a short hint free of
// addresses, numbers and GUIDs. Also the quoting every value takes on its way
// into a script: scripts run with full rights, so nothing from outside may
// ever change what a script does.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tamrel::winclient {

// The identity probe and the adapter snapshot; every other script and
// system command.
inline constexpr std::chrono::seconds psProbeBudget{120};
inline constexpr std::chrono::seconds psScriptBudget{60};

// The most bytes of a hint.
inline constexpr std::size_t psHintMaxBytes = 240;

// Runs script in powershell.exe. With output, a clean run's standard output
// is decoded as JSON into it ("invalid Windows network inspection" when it
// does not decode). A failing run gives errWinRouteConflict for the class
// "ownership-conflict", else the class-tagged error (and its log line).
base::Error runPSBudget(std::string_view script, nlohmann::json* output, std::chrono::nanoseconds budget);

// The failure class of a run: "ps-timeout" when it ran out of time, else
// the first class whose text occurs in the lower-cased error output, else
// "ps-exit-error".
std::string psFailClass(bool timedOut, std::string_view errorOutput);

// The first line of the error output, scrubbed (and joined with the second
// when the first reports a failed value conversion), at most psHintMaxBytes
// bytes and never cut inside a character.
std::string psStderrHint(std::string_view errorOutput);

// The line with every word that looks like an address, a number or a GUID
// replaced by "*".
std::string scrubHintLine(std::string_view line);

// value as a single-quoted literal: every quote character PowerShell knows
// (' and U+2018 to U+201B) doubled.
std::string psQuote(std::string_view value);

// value encoded as compact JSON and quoted, for ConvertFrom-Json in a script.
std::string psJSONLiteral(const nlohmann::json& value);

// The first line of every script: a comment naming the operation, which the
// simulated host dispatches on and PowerShell skips.
std::string psOperationLine(std::string_view word);

// The member of a decoded object whose name equals name without regard to
// case (PowerShell's own matching); null when none does or object is not one.
const nlohmann::json* psField(const nlohmann::json& object, std::string_view name);

}  // namespace tamrel::winclient
