// Reply parsing on arbitrary bytes; and, as an attacker who holds the PSK,
// arbitrary ciphertexts and session IDs with a correct MAC, which takes the
// input through decapsulation and key derivation.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "base/encoding.h"
#include "protocol/errors.h"
#include "protocol/handshake.h"
#include "testpeers/protocol/server_handshaker.h"

namespace {

using namespace tamrel::protocol;

std::span<const std::uint8_t> Psk() { return tamrel::base::AsBytes("fuzzing psk"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ClientHandshaker client = std::move(*NewClientHandshaker(Psk()));
  static auto server = std::move(*tamrel::testpeers::NewServerHandshaker(Psk()));
  std::span<const std::uint8_t> in(data, size);

  if (!in.empty() && in[0] == 0) {
    ClientHandshaker hs = std::move(*NewClientHandshaker(Psk()));
    std::vector<std::uint8_t> reply(replyLen, 0);
    reply[0] = hs.magics().Handshake[0];
    reply[1] = hs.magics().Handshake[1];
    reply[2] = HandshakeVersion;
    reply[3] = replyType;
    const auto body = in.subspan(1, std::min(in.size() - 1, ctLen + sessionIDLen));
    std::copy(body.begin(), body.end(), reply.begin() + handshakeHeaderLen);
    const Mac mac = hmacSum(Psk(), {std::span(reply).first(replyLen - macLen), hs.PublicKey()});
    std::copy(mac.begin(), mac.end(), reply.end() - macLen);
    if (!hs.IsReply(reply) || hs.VerifyReply(reply)) std::abort();
    auto session = hs.Finish(reply);
    if (session) {
      tamrel::base::IgnoreError((*session)->Pack(in), "sealing under the derived keys runs for crashes only");
    }
    return 0;
  }

  const bool looks = client.IsReply(in);
  const tamrel::base::Error err = client.VerifyReply(in);
  // Only the genuine reply, which the fuzzer cannot forge, would verify.
  if (!err || (looks && err != ErrHandshakeAuthFail)) std::abort();
  // Nor would a hello: arbitrary bytes that look like one fail on their MAC.
  const bool hello = server.IsHello(in);
  const tamrel::base::Error hello_err = server.VerifyHello(in);
  if (!hello_err || (hello && hello_err != ErrHandshakeAuthFail)) std::abort();
  return 0;
}
