// Asking the control plane's update-check endpoint whether a newer build of
// the client exists. Judging the offer, downloading it and checking its
// checksum are the caller's; the file's signature is checked by VerifyUpdate.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/client.h"

namespace tamrel::bridge {

// The "data" object of the endpoint's reply; a key it leaves out leaves its
// field empty or false.
struct UpdateInfo {
  bool UpdateAvailable = false;
  std::string LatestVersion;  // build number of the offered build
  std::string URL;            // where the update file is downloaded from
  std::string Sha256;         // of the update file, hexadecimal
  std::string Signature;      // Ed25519 over the update file, standard Base64
  std::string Notes;
  bool Force = false;
  std::string PublicKeyFingerprint;  // as the endpoint states it
  bool operator==(const UpdateInfo&) const = default;
};

// The whole request, reply body included.
inline constexpr std::chrono::seconds updateCheckTimeout{5};
// Bytes of the reply body read; the rest is left unread, so a longer body
// no longer decodes.
inline constexpr std::size_t updateCheckBodyCap = 1048576;

// GET checkURL with its query's "platform" and "current_version" set to the
// given values (other keys kept, all keys sorted). transport carries the
// exchange; empty: the libcurl transport.
base::Result<UpdateInfo> CheckForUpdate(std::string_view checkURL, std::string_view platform,
                                        std::string_view currentVersion,
                                        std::shared_ptr<http::Transport> transport = nullptr);

}  // namespace tamrel::bridge
