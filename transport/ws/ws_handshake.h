// The WebSocket upgrade as the client speaks it: the fixed request, the
// expected accept value, and reading and checking the server's answer
// through the buffered reader that the connection keeps reading from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "transport/conn/conn.h"

namespace tamrel::transport {

// Size of the buffered reader behind the upgrade and every later read.
inline constexpr std::size_t wsReaderSize = 4096;
// The status line and header lines of an upgrade answer, together, at most;
// a server that sends more is refused rather than buffered without bound.
inline constexpr std::size_t wsMaxUpgradeHeaderBytes = 16384;

// Reads a stream through a buffer of wsReaderSize bytes; bytes buffered
// while reading lines are handed out first by Read.
class WSBufferedReader {
 public:
  explicit WSBufferedReader(StreamConn* conn) : conn_(conn) {}

  base::Result<std::size_t> Read(MutableBytes out);
  // One line ended by LF (a CR before it is dropped), taking its length and
  // ending from budget; a line that would overdraw budget fails with the
  // header-cap protocol error. The stream ending first is unexpected: a head
  // is read only where one must come.
  base::Result<std::string> ReadLine(std::size_t& budget);

 private:
  StreamConn* conn_;
  std::array<std::uint8_t, wsReaderSize> buf_{};
  std::size_t r_ = 0;
  std::size_t w_ = 0;
};

// The request, byte for byte.
std::string WSUpgradeRequest(std::string_view host, std::string_view path, std::string_view key);
// Base64 of SHA-1 over key and the RFC 6455 GUID.
std::string WSAcceptValue(std::string_view key);
// The Host value for an address: its host part without the port (an IPv6
// literal in brackets, without its zone), or the whole address when it does
// not split.
std::string WSHostValue(std::string_view address);

struct HTTPHead {
  int status = 0;  // responses
  std::string method, target;  // requests
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of the header, matched without regard to case.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
};

// Reads the status line and header block of a response, within wsMaxUpgradeHeaderBytes.
base::Result<HTTPHead> ReadHTTPResponseHead(WSBufferedReader& br);
// The same for a request (test peers read the upgrade with it).
base::Result<HTTPHead> ReadHTTPRequestHead(WSBufferedReader& br);

// The checks of an answer to the upgrade sent with key.
base::Error CheckWSUpgradeResponse(const HTTPHead& response, std::string_view key);

}  // namespace tamrel::transport
