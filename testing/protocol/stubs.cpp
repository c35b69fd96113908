// Temporary: declarations land first so test peers can build on them.
#include "testing/protocol/server_handshaker.h"

namespace tamrel::testing_protocol {
ServerHandshaker::~ServerHandshaker() = default;
bool ServerHandshaker::IsHello(std::span<const std::uint8_t>) const { return false; }
base::Error ServerHandshaker::VerifyHello(std::span<const std::uint8_t>) const { return base::NewError("todo"); }
base::Result<Accepted> ServerHandshaker::Accept(std::span<const std::uint8_t>, std::uint64_t) const { return base::Fail(base::NewError("todo")); }
base::Result<Accepted> ServerHandshaker::AcceptWithSeed(std::span<const std::uint8_t>, std::uint64_t, std::span<const std::uint8_t>) const { return base::Fail(base::NewError("todo")); }
base::Result<ServerHandshaker> NewServerHandshaker(std::span<const std::uint8_t>) { return base::Fail(base::NewError("todo")); }
}  // namespace tamrel::testing_protocol
