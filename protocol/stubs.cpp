// Temporary: declarations land first so the tunnel endpoint can build on them.
#include "protocol/engine.h"
#include "protocol/handshake.h"
#include "protocol/hybrid_kem.h"
#include "protocol/parallel.h"
#include "protocol/random.h"
#include "protocol/scratch.h"
#include "protocol/session.h"

namespace tamrel::protocol {
namespace {
// The one error that the failing bodies below hand back, directly or through base::Fail.
const base::Error kTodo = base::NewError("tamrel/protocol: not implemented yet");
}
base::Result<HybridKEM::KeyPair> HybridKEM::DeriveKeyPair(std::span<const std::uint8_t>) const { return base::Fail(kTodo); }
base::Result<HybridKEM::Encapsulation> HybridKEM::Encapsulate(std::span<const std::uint8_t>, std::span<const std::uint8_t>) const { return base::Fail(kTodo); }
base::Result<HybridKEM::SharedSecret> HybridKEM::Decapsulate(const HybridPrivateKey&, std::span<const std::uint8_t>) const { return base::Fail(kTodo); }
// Built on the first call and shared by later ones; C++ makes that first construction safe between
// threads, and the reference stays valid until static destruction.
const HybridKEM& handshakeScheme() { static HybridKEM k; return k; }
// The return type has no room for an error, so the caller gets a value-initialised Magics whatever
// the input.
Magics DeriveMagics(std::span<const std::uint8_t>) { return {}; }
// Ignores its arguments, so a well-formed header is refused like a malformed one.
base::Error checkHandshakeHeader(std::span<const std::uint8_t>, std::size_t, std::uint8_t, const MagicBytes&) { return kTodo; }
ClientHandshaker::~ClientHandshaker() = default;
// No input counts as a reply, so a caller that branches on this takes the false path.
bool ClientHandshaker::IsReply(std::span<const std::uint8_t>) const { return false; }
base::Error ClientHandshaker::VerifyReply(std::span<const std::uint8_t>) const { return kTodo; }
// Fails before a Session is made, so there is no pointer to own.
base::Result<std::unique_ptr<Session>> ClientHandshaker::Finish(std::span<const std::uint8_t>) { return base::Fail(kTodo); }
base::Result<ClientHandshaker> NewClientHandshaker(std::span<const std::uint8_t>) { return base::Fail(kTodo); }
// Unlike the calls below it, this keeps its arguments, so ID() and magic() answer with the values
// given. No engine is built yet; each set only holds its key and magic.
Session::Session(std::uint64_t id, const Key& a, const Key& b, MagicBytes m, Role) : id_(id), magic_(m), txBase_(a), rxBase_(b), tx_(a, m), rx_(b, m) {}
base::Result<std::vector<std::uint8_t>> Session::Pack(std::span<const std::uint8_t>) { return base::Fail(kTodo); }
// Leaves frame as it was and takes no sequence number.
base::Error Session::PackInto(std::span<const std::uint8_t>, std::vector<std::uint8_t>&) { return kTodo; }
base::Result<Unpacked> Session::Unpack(std::span<const std::uint8_t>) { return base::Fail(kTodo); }
// Plaintext is not touched, so a reused buffer still holds its earlier contents after the error.
base::Result<UnpackedView> Session::UnpackInto(std::span<const std::uint8_t>, std::vector<std::uint8_t>&) { return base::Fail(kTodo); }
base::Result<std::vector<std::vector<std::uint8_t>>> Session::PackBatch(std::span<const std::span<const std::uint8_t>>) { return base::Fail(kTodo); }
base::Result<std::vector<std::vector<std::uint8_t>>> Session::PackBatch(const std::vector<std::vector<std::uint8_t>>&) { return base::Fail(kTodo); }
// Gives an empty vector whatever the batch size, so there is no element whose Err could carry the
// failure; check the size before indexing by frame.
std::vector<UnpackResult> Session::UnpackBatch(std::span<const std::span<const std::uint8_t>>) { return {}; }
std::vector<UnpackResult> Session::UnpackBatch(const std::vector<std::vector<std::uint8_t>>&) { return {}; }
}  // namespace tamrel::protocol
