// The 14 subcommands and their one shared flag set.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::winclient {

inline constexpr std::array<std::string_view, 14> subcommandNames = {
    "connect", "disconnect", "status",          "login",          "register",        "logout",
    "traffic", "plans",      "privacy",         "legal",          "crash-reporting", "delete-account",
    "qt-update-check",       "qt-update-stage",
};

bool isSubcommand(std::string_view name);

// Parses the shared flags over arguments, sets the display language and the
// state directory, and runs command: 0 on success, 1 after its failure was
// printed, 2 after a flag error (0 when the flags asked for help).
int runSubcommand(std::string_view command, const std::vector<std::string>& arguments);

}  // namespace tamrel::winclient
