#include "testpeers/protocol/server_handshaker.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/random.h"
#include "protocol/errors.h"

namespace tamrel::testpeers {

namespace p = tamrel::protocol;

namespace {

constexpr std::size_t kHelloPubOffset = p::handshakeHeaderLen;
constexpr std::size_t kHelloMacOffset = kHelloPubOffset + p::pubLen;
constexpr std::size_t kReplySessionIDOffset = p::handshakeHeaderLen + p::ctLen;
constexpr std::size_t kReplyMacOffset = kReplySessionIDOffset + p::sessionIDLen;

}  // namespace

base::Result<ServerHandshaker> NewServerHandshaker(std::span<const std::uint8_t> psk) {
  if (psk.empty()) return base::Fail(p::ErrPSKRequired);
  ServerHandshaker s;
  s.psk_.assign(psk.begin(), psk.end());
  s.mag_ = p::DeriveMagics(psk);
  return s;
}

ServerHandshaker::~ServerHandshaker() { base::Wipe(psk_); }

bool ServerHandshaker::IsHello(std::span<const std::uint8_t> datagram) const {
  return !p::checkHandshakeHeader(datagram, p::helloLen, p::helloType, mag_.Handshake);
}

base::Error ServerHandshaker::VerifyHello(std::span<const std::uint8_t> hello) const {
  if (base::Error err = p::checkHandshakeHeader(hello, p::helloLen, p::helloType, mag_.Handshake)) return err;
  const p::Mac want = p::hmacSum(psk_, {hello.first(kHelloMacOffset)});
  if (!p::constantTimeEqual(want, hello.subspan(kHelloMacOffset, p::macLen))) return p::ErrHandshakeAuthFail;
  return {};
}

base::Result<Accepted> ServerHandshaker::Accept(std::span<const std::uint8_t> hello, std::uint64_t sessionID) const {
  p::Secret<p::HybridKEM::kEncapsSeedSize> seed;
  if (base::Error err = base::RandomBytes(seed.span())) return base::Fail(err);
  return AcceptWithSeed(hello, sessionID, seed.span());
}

base::Result<Accepted> ServerHandshaker::AcceptWithSeed(std::span<const std::uint8_t> hello, std::uint64_t sessionID,
                                                        std::span<const std::uint8_t> seed) const {
  if (base::Error err = VerifyHello(hello)) return base::Fail(err);
  const auto pub = hello.subspan(kHelloPubOffset, p::pubLen);
  auto enc = p::handshakeScheme().Encapsulate(pub, seed);
  if (!enc) return base::Fail(enc.error());

  Accepted out;
  out.Reply.resize(p::replyLen);
  std::uint8_t* r = out.Reply.data();
  r[0] = mag_.Handshake[0];
  r[1] = mag_.Handshake[1];
  r[2] = p::HandshakeVersion;
  r[3] = p::replyType;
  std::copy(enc->ct.begin(), enc->ct.end(), r + p::handshakeHeaderLen);
  base::PutUint64(r + kReplySessionIDOffset, sessionID);
  const p::Mac mac = p::hmacSum(psk_, {std::span<const std::uint8_t>(r, kReplyMacOffset), pub});
  std::copy(mac.begin(), mac.end(), r + kReplyMacOffset);

  auto keys = p::deriveSessionKeys(enc->secret.span(), pub, enc->ct, psk_, sessionID);
  if (!keys) return base::Fail(keys.error());
  out.Session = std::make_unique<p::Session>(sessionID, keys->clientToServer, keys->serverToClient, mag_.Frame,
                                             p::Role::Server);
  return out;
}

}  // namespace tamrel::testpeers
