// Downloading an update file: one GET, status 200 only, the body streamed
// into "<destination>.part" in constant memory and renamed over the
// destination once whole. Nothing is left behind on a failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "http/client.h"

namespace tamrel::winclient {

// Largest update file taken; one byte more is refused.
inline constexpr std::uint64_t updateArtifactMaxBytes = 536870912;
// The whole download, redirects and body included, in every caller.
inline constexpr std::chrono::seconds updateDownloadTimeout{600};

// The settings of the client a download goes through. Its transport is
// always the streaming one, so that the body never sits in memory.
struct updateDownloadClient {
  std::chrono::nanoseconds timeout = updateDownloadTimeout;
  http::RedirectPolicy redirects = http::FollowRedirects();
  // Empty: the file TAMREL_CA_FILE names, else the system's trusted roots.
  std::string caFile{};
};

// GET url into destination (a drive path or a local one). With exclusive
// the ".part" file must not exist yet; without it an existing one is
// truncated. The texts of the failures are the ones the user's log shows.
base::Error downloadUpdateArtifactWithClient(const updateDownloadClient& client, const std::string& url,
                                             const std::string& destination, bool exclusive);

}  // namespace tamrel::winclient
