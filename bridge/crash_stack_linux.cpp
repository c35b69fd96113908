#include <execinfo.h>

#include <cstdlib>
#include <memory>

#include "bridge/crash_stack.h"

namespace tamrel::bridge {
namespace {

constexpr int maxFrames = 128;

}  // namespace

std::string captureStackTrace() {
  void* frames[maxFrames];
  const int count = ::backtrace(frames, maxFrames);
  const std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
  if (symbols == nullptr) return "";
  std::string text;
  // Frame 0 is this function.
  for (int i = 1; i < count; ++i) {
    text += symbols.get()[i];
    text += '\n';
  }
  return text;
}

}  // namespace tamrel::bridge
