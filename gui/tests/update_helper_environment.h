// What the tests' update helper program takes from its environment, shared
// by the program and the tests that start it.
#pragma once

namespace tamr::testing {

inline constexpr char kUpdateApiBaseVariable[] = "TAMREL_TEST_UPDATE_API_BASE";
inline constexpr char kUpdateSigningKeyVariable[] = "TAMREL_TEST_UPDATE_SIGNING_KEY";
// The build the simulated installation runs, and the one offered to it.
inline constexpr char kInstalledBuild[] = "2026121300724";
inline constexpr char kOfferedBuild[] = "2026121300725";

}  // namespace tamr::testing
