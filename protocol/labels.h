// The fixed ASCII strings of the key schedule. The tunnel server holds the
// same bytes; changing any of them breaks every handshake with it, so they
// live here and nowhere else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tamrel::protocol {

namespace detail {
template <std::size_t N>
consteval std::array<std::uint8_t, N - 1> Label(const char (&text)[N]) {
  std::array<std::uint8_t, N - 1> out{};
  for (std::size_t i = 0; i + 1 < N; ++i) out[i] = static_cast<std::uint8_t>(text[i]);
  return out;
}
}  // namespace detail

// Start of the HKDF info of both session keys.
inline constexpr auto kSessionInfoPrefix = detail::Label("tamrel session v1");
// The two traffic directions, ending the HKDF info of each session key.
inline constexpr auto kClientToServerLabel = detail::Label("client->server");
inline constexpr auto kServerToClientLabel = detail::Label("server->client");
// HMAC messages under the PSK whose first two bytes are the magics.
inline constexpr auto kFrameMagicLabel = detail::Label("frame magic v1");
inline constexpr auto kHandshakeMagicLabel = detail::Label("handshake magic v1");
// Start of the HKDF info of a traffic key derived from a direction's base key.
inline constexpr auto kRatchetPrefix = detail::Label("tamrel traffic key gen");

static_assert(kSessionInfoPrefix.size() == 17);
static_assert(kClientToServerLabel.size() == 14 && kServerToClientLabel.size() == 14);
static_assert(kFrameMagicLabel.size() == 14);
static_assert(kHandshakeMagicLabel.size() == 18);
static_assert(kRatchetPrefix.size() == 22);

}  // namespace tamrel::protocol
