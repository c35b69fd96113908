#include "cmd/tamrel-winclient/updates/qt_update_command.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "cmd/tamrel-winclient/updates/artifact_download.h"
#include "cmd/tamrel-winclient/updates/artifact_verify.h"
#include "cmd/tamrel-winclient/updates/installer_launch.h"
#include "platform/drive_paths.h"
#include "cmd/tamrel-winclient/updates/qt_update_offer.h"
#include "cmd/tamrel-winclient/updates/qt_update_url.h"

namespace tamrel::winclient {

namespace {

qtUpdateEnvelope failed(std::string code) { return {.error = std::move(code), .data = {}, .stagedPath = {}, .stagedDir = {}}; }

// The command line is one of the two forms, the build included.
bool validArguments(std::string_view command, const std::vector<std::string>& arguments) {
  if (command == qtUpdateCheckCommand) return arguments.empty();
  if (command == qtUpdateStageCommand) {
    return arguments.size() == 2 && arguments[0] == "--expected-build" && isQtBuildNumber(arguments[1]);
  }
  return false;
}

void removeStageDir(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(platform::HostPathOf(dir), ignored);
}

// A regular file, not followed if it is a link, of a size an update can have.
bool stagedFileFits(const std::string& path) {
  struct stat st {};
  if (lstat(platform::HostPathOf(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return st.st_size >= 1 && static_cast<std::uint64_t>(st.st_size) <= updateArtifactMaxBytes;
}

}  // namespace

std::string qtUpdateEnvelope::Line() const {
  nlohmann::ordered_json line;
  line["ok"] = error.empty();
  if (error.empty()) {
    line["data"] = data;
  } else {
    line["error"] = error;
  }
  return line.dump() + "\n";
}

qtUpdateEnvelope qtStageUpdate(const updateOffer& offer, const std::string& expectedBuild, const qtUpdateDeps& deps) {
  if (!offer.Available || offer.LatestVersion != expectedBuild) return failed("offer_changed");
  auto dir = deps.newStageDir();
  if (!dir) return failed("staging_failed");
  const std::string installer = updateTempInstallerPath(*dir, expectedBuild);
  auto undone = [&](std::string code) {
    removeStageDir(*dir);
    return failed(std::move(code));
  };
  if (auto err = deps.download(offer.URL, installer, expectedBuild)) return undone("download_failed");
  if (!stagedFileFits(installer)) return undone("verification_failed");
  if (auto err = verifyUpdateArtifactFile(installer, offer.SHA256, offer.Signature, deps.pubkey())) {
    return undone("verification_failed");
  }
  qtUpdateEnvelope staged;
  staged.data["build_id"] = expectedBuild;
  staged.data["setup_path"] = installer;
  staged.data["sha256"] = offer.SHA256;
  staged.stagedPath = installer;
  staged.stagedDir = *dir;
  return staged;
}

int runQtUpdateCommand(std::string_view command, const std::vector<std::string>& arguments,
                       std::string_view currentBuild, const qtUpdateDeps& deps, std::ostream& output) {
  qtUpdateEnvelope envelope;
  if (!validArguments(command, arguments)) {
    envelope = failed("invalid_arguments");
  } else if (auto info = deps.check(currentBuild); !info) {
    envelope = failed("check_failed");
  } else if (auto checked = qtUpdateCurrentOffer(currentBuild, *info); !checked.errorCode.empty()) {
    envelope = failed(checked.errorCode);
  } else if (command == qtUpdateCheckCommand) {
    envelope.data["available"] = checked.offer.Available;
    envelope.data["build_id"] = checked.offer.LatestVersion;
    envelope.data["force"] = checked.offer.Force;
  } else {
    envelope = qtStageUpdate(checked.offer, arguments[1], deps);
  }

  output << envelope.Line() << std::flush;
  if (!output) {
    // The front end never learns of a staged file it was not told of.
    if (!envelope.stagedPath.empty()) {
      std::error_code ignored;
      std::filesystem::remove(platform::HostPathOf(envelope.stagedPath), ignored);
      std::filesystem::remove(platform::HostPathOf(envelope.stagedDir), ignored);
    }
    return 1;
  }
  return envelope.error.empty() ? 0 : 1;
}

}  // namespace tamrel::winclient
