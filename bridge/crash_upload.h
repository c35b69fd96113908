// The upload of one crash record to the report endpoint, in its own
// background task: a few attempts with a doubling pause between them, and on
// acceptance the record's line is removed from the spool. Nobody waits for
// an upload in the program; tests wait for them all with WaitForCrashUploads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "bridge/crash_record.h"
#include "http/client.h"

namespace tamrel::bridge {

// Attempts after the first one.
inline constexpr int crashUploadMaxRetries = 3;
inline constexpr std::chrono::seconds crashUploadTimeout{5};
// The pause before retry n is crashRetryBackoff × 2^(n-1).
inline constexpr std::chrono::seconds crashRetryBackoff{1};
// The endpoint's answer is read this far at most.
inline constexpr std::size_t crashUploadReplyCap = 4096;

// How uploads are carried out; tests shrink the timing and script the
// endpoint.
struct CrashUploadOptions {
  std::chrono::nanoseconds retryBackoff = crashRetryBackoff;
  std::chrono::nanoseconds timeout = crashUploadTimeout;
  // Pauses before a retry; empty: the task's thread sleeps.
  std::function<void(std::chrono::nanoseconds)> sleep;
  // Empty: the HTTP client's default transport.
  std::shared_ptr<http::Transport> transport;
};

// What one upload owns: its endpoint, its spool and the line it removes.
struct crashUploadJob {
  std::string url;
  std::string spoolDir;
  std::string line;
  crashRecord record;
};

// Replaces the options of uploads started from now on; gives the previous.
CrashUploadOptions SetCrashUploadOptions(CrashUploadOptions options);

// Runs job in a new background task with the current options.
void startCrashUpload(crashUploadJob job);

// The upload itself, on the calling thread.
void runCrashUpload(const crashUploadJob& job, const CrashUploadOptions& options);

// Returns once every upload started so far has ended.
void WaitForCrashUploads();

}  // namespace tamrel::bridge
