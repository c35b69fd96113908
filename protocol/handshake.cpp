/*
 * Runs the client's half of the handshake: NewClientHandshaker makes the key pair and builds the
 * hello, and Finish turns the reply into a Session. The key pair and the PSK copy stay in the
 * handshaker in between, because checking the reply and deriving the session keys need them.
 * Finish repeats the checks of VerifyReply and spends the handshaker even when they fail, so
 * datagrams have to be screened with VerifyReply first.
 */
#include "protocol/handshake.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/random.h"
#include "protocol/errors.h"
#include "protocol/labels.h"

namespace tamrel::protocol {

namespace {

constexpr std::size_t kVersionOffset = 2;
constexpr std::size_t kTypeOffset = 3;
constexpr std::size_t kReplyCtOffset = handshakeHeaderLen;
constexpr std::size_t kReplySessionIDOffset = kReplyCtOffset + ctLen;        // 1124
constexpr std::size_t kReplyMacOffset = kReplySessionIDOffset + sessionIDLen;  // 1132

}  // namespace

Magics DeriveMagics(std::span<const std::uint8_t> psk) {
  const Mac frame = hmacSum(psk, {kFrameMagicLabel});
  const Mac handshake = hmacSum(psk, {kHandshakeMagicLabel});
  return Magics{{frame[0], frame[1]}, {handshake[0], handshake[1]}};
}

base::Error checkHandshakeHeader(std::span<const std::uint8_t> message, std::size_t wantLen, std::uint8_t wantType,
                                 const MagicBytes& magic) {
  // Length comes first because the reads below index the message without bounds checks.
  if (message.size() != wantLen) return ErrHandshakeMalformed;
  if (!constantTimeEqual(message.first(2), magic)) return ErrProbeDetected;
  if (message[kVersionOffset] != HandshakeVersion) return ErrHandshakeVersion;
  if (message[kTypeOffset] != wantType) return ErrHandshakeMalformed;
  return {};
}

base::Result<ClientHandshaker> NewClientHandshaker(std::span<const std::uint8_t> psk) {
  if (psk.empty()) return base::Fail(ErrPSKRequired);
  const HybridKEM& scheme = handshakeScheme();

  Secret<HybridKEM::kSeedSize> seed;
  if (base::Error err = base::RandomBytes(seed.span())) return base::Fail(err);
  auto keyPair = scheme.DeriveKeyPair(seed.span());
  // Wiped before the result is tested, so success and failure both clear it.
  seed.Wipe();
  if (!keyPair) return base::Fail(keyPair.error());

  ClientHandshaker hs;
  hs.sch_ = &scheme;
  hs.sk_ = std::make_unique<HybridPrivateKey>(std::move(keyPair->priv));
  hs.pub_.assign(keyPair->pub.begin(), keyPair->pub.end());
  hs.psk_.assign(psk.begin(), psk.end());
  hs.mag_ = DeriveMagics(psk);

  hs.hello_.resize(helloLen);
  std::uint8_t* h = hs.hello_.data();
  h[0] = hs.mag_.Handshake[0];
  h[1] = hs.mag_.Handshake[1];
  h[kVersionOffset] = HandshakeVersion;
  h[kTypeOffset] = helloType;
  std::copy(hs.pub_.begin(), hs.pub_.end(), h + handshakeHeaderLen);
  // Covers the first 4 + 1216 = 1220 bytes; the MAC itself fills the remaining 32 of the 1252.
  const Mac mac = hmacSum(hs.psk_, {std::span(h, handshakeHeaderLen + pubLen)});
  std::copy(mac.begin(), mac.end(), h + handshakeHeaderLen + pubLen);
  return hs;
}

ClientHandshaker::~ClientHandshaker() { release(); }

// Wiping precedes the swap, which gives the memory back where clear() would keep it allocated. The
// empty pub_ then marks the handshaker as used up; hello_ and mag_ stay, so Hello and IsReply
// still work.
void ClientHandshaker::release() {
  base::Wipe(psk_);
  std::vector<std::uint8_t>().swap(psk_);
  sk_.reset();
  std::vector<std::uint8_t>().swap(pub_);
}

bool ClientHandshaker::IsReply(std::span<const std::uint8_t> datagram) const {
  return !checkHandshakeHeader(datagram, replyLen, replyType, mag_.Handshake);
}

base::Error ClientHandshaker::VerifyReply(std::span<const std::uint8_t> reply) const {
  if (base::Error err = checkHandshakeHeader(reply, replyLen, replyType, mag_.Handshake)) return err;
  // A used-up handshaker has no key to check against: nothing is its reply.
  if (pub_.empty()) return ErrHandshakeAuthFail;
  const Mac want = hmacSum(psk_, {reply.first(kReplyMacOffset), pub_});
  if (!constantTimeEqual(want, reply.subspan(kReplyMacOffset, macLen))) return ErrHandshakeAuthFail;
  return {};
}

base::Result<std::unique_ptr<Session>> ClientHandshaker::Finish(std::span<const std::uint8_t> reply) {
  // Declared before the first check so that each return below runs release(), and only after the
  // returned value has been built.
  struct ReleaseOnExit {
    ClientHandshaker& hs;
    ~ReleaseOnExit() { hs.release(); }
  } releaseOnExit{*this};

  if (base::Error err = VerifyReply(reply)) return base::Fail(err);
  const auto ct = reply.subspan(kReplyCtOffset, ctLen);
  // Bytes 1124 to 1131, covered by the MAC just checked.
  const std::uint64_t sessionID = base::Uint64(reply.data() + kReplySessionIDOffset);

  auto secret = sch_->Decapsulate(*sk_, ct);
  if (!secret) return base::Fail(ErrHandshakeAuthFail);
  auto keys = deriveSessionKeys(secret->span(), pub_, ct, psk_, sessionID);
  secret->Wipe();
  if (!keys) return base::Fail(keys.error());
  return std::make_unique<Session>(sessionID, keys->clientToServer, keys->serverToClient, mag_.Frame, Role::Client);
}

}  // namespace tamrel::protocol
