// The front end's update helper commands: "qt-update-check" tells whether a
// newer build is offered; "qt-update-stage --expected-build <13 digits>"
// downloads and verifies that build into a private directory. Neither
// installs anything. Each answers with one JSON line, "ok" first.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "bridge/update_check.h"
#include "cmd/tamrel-winclient/updates/update_offer.h"

namespace tamrel::winclient {

inline constexpr std::string_view qtUpdateCheckCommand = "qt-update-check";
inline constexpr std::string_view qtUpdateStageCommand = "qt-update-stage";

// The operations the commands use; the production ones are
// qtProductionUpdateDeps().
struct qtUpdateDeps {
  std::function<base::Result<bridge::UpdateInfo>(std::string_view currentBuild)> check;
  // A new private directory, as a drive path or a local one.
  std::function<base::Result<std::string>()> newStageDir;
  std::function<base::Error(const std::string& url, const std::string& destination, const std::string& build)>
      download;
  // The update-signing public key (Base64 of its SubjectPublicKeyInfo).
  std::function<std::string()> pubkey;
};

// One answer: an error code, or the data of a success.
struct qtUpdateEnvelope {
  std::string error;
  nlohmann::ordered_json data;
  // The installer a stage left behind, for undoing it when the answer
  // cannot be written.
  std::string stagedPath;
  std::string stagedDir;

  // The compact JSON line, newline included.
  std::string Line() const;
};

// The exit code: 0 when the answer is ok and was written, else 1.
int runQtUpdateCommand(std::string_view command, const std::vector<std::string>& arguments,
                       std::string_view currentBuild, const qtUpdateDeps& deps, std::ostream& output);

// The stage of an offer that passed qtUpdateCurrentOffer.
qtUpdateEnvelope qtStageUpdate(const updateOffer& offer, const std::string& expectedBuild, const qtUpdateDeps& deps);

}  // namespace tamrel::winclient
