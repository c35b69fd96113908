/*
 * Sends each message, under one mutex, either to the installed sink or with a time stamp to
 * standard error. The sink runs with that mutex held, so it must not call LogLine or SetLogSink
 * itself.
 */
#include "base/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace tamrel::base {

namespace {
// Allocated once and never freed, like the sink below, so destructors of static objects can still
// log.
std::mutex& LogMutex() {
  static auto* mu = new std::mutex();
  return *mu;
}
LogSink& Sink() {
  static auto* sink = new LogSink();
  return *sink;
}
}  // namespace

void LogLine(std::string_view message) {
  std::lock_guard lock(LogMutex());
  if (Sink()) {
    Sink()(message);
    return;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp;
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

LogSink SetLogSink(LogSink sink) {
  std::lock_guard lock(LogMutex());
  LogSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}

}  // namespace tamrel::base
