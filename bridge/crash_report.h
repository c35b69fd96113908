// Crash reporting for the whole process: the configuration installed at
// start-up, ReportCrash that spools a record and uploads it when an endpoint
// is set, RecoverAndReport that ends a task's failure there, and the handler
// that reports an escaped exception before the process ends. Reporting never
// fails its caller.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tamrel::bridge {

struct CrashConfig {
  std::string ReportURL;  // empty: spool only
  std::string AppVersion;
  std::string Platform;
  std::string ClientType;
  std::string UserRef;
  std::string DeviceRef;
  std::string SpoolDir;  // empty: defaultCrashSpoolDir()
  // Takes secrets out of the texts of a failure caught here, as the
  // program's own scrubber does for what it reports; empty: unchanged.
  std::function<std::string(std::string_view)> scrub;
};

// Replaces the whole process-wide configuration, and makes an exception
// that escapes to std::terminate a "panic" report before the process aborts.
void InstallCrashHandler(CrashConfig config);

// Spools a record of kind with the cleaned message and stack, and starts its
// upload when ReportURL is set; returns once the spool line is written (or
// has failed), without waiting for the upload.
void ReportCrash(std::string_view kind, std::string_view message, std::string_view stack);

// Runs body; an exception it throws is reported as kind with its text and a
// stack trace, and goes no further.
void RecoverAndReport(std::string_view kind, const std::function<void()>& body);

}  // namespace tamrel::bridge
