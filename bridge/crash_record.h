// One crash as the spool keeps it and the report endpoint receives it: a
// compact JSON object whose keys are fixed in name and order.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tamrel::bridge {

struct crashRecord {
  std::string kind;
  std::string message;
  std::string stack;
  std::string platform;
  std::string appVersion;
  std::string clientType;
  std::string userRef;
  std::string clientDeviceRef;
  std::string at;  // RFC 3339, UTC, whole seconds, "Z"
};

// The spool line of record, without its line feed. Bytes that are not UTF-8
// come out as U+FFFD, so every line written reads back as a record.
base::Result<std::string> encodeCrashRecord(const crashRecord& record);

// The upload body: the record's keys, then "breadcrumbs": [].
base::Result<std::string> encodeCrashUpload(const crashRecord& record);

// Whether line is a JSON object that reads as a record: each of the record's
// keys, where present, holds a text (or null); other keys are ignored.
bool decodesAsCrashRecord(std::string_view line);

// t as "2006-01-02T15:04:05Z".
std::string crashTimestamp(std::chrono::system_clock::time_point t);

}  // namespace tamrel::bridge
