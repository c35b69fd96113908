/*
 * Defines the error values that the handshake, frame and hybrid KEM code return, each built from a
 * fixed text that carries no detail of the input. Failing checks return these objects themselves,
 * so callers can compare with them instead of reading the text.
 */
#include "protocol/errors.h"

namespace tamrel::protocol {

const base::Error ErrPSKRequired = base::NewError("tamrel/protocol: psk required");
// Covers both a wrong length and a wrong type byte in checkHandshakeHeader.
const base::Error ErrHandshakeMalformed = base::NewError("tamrel/protocol: malformed handshake message");
const base::Error ErrHandshakeVersion = base::NewError("tamrel/protocol: unsupported handshake version");
// Also returned when decapsulation fails or the handshaker is used up, so a caller cannot tell
// these from a bad MAC.
const base::Error ErrHandshakeAuthFail = base::NewError("tamrel/protocol: handshake authentication failed");
const base::Error ErrProbeDetected = base::NewError("tamrel/protocol: unauthorized probe rejected");

const base::Error ErrInvalidKeySize = base::NewError("tamrel/protocol: key must be 32 bytes");
const base::Error ErrPayloadTooBig = base::NewError("tamrel/protocol: payload exceeds maximum frame size");
const base::Error ErrShortFrame = base::NewError("tamrel/protocol: frame too short");
const base::Error ErrInvalidMagic = base::NewError("tamrel/protocol: invalid magic header");
const base::Error ErrMalformed = base::NewError("tamrel/protocol: malformed frame");
const base::Error ErrAuthFailed = base::NewError("tamrel/protocol: authentication failed");
const base::Error ErrReplay = base::NewError("tamrel/protocol: replayed or stale frame");

const base::Error ErrKEMPublicKey = base::NewError("tamrel/protocol: invalid hybrid public key");
const base::Error ErrKEMCiphertext = base::NewError("tamrel/protocol: invalid hybrid ciphertext");
const base::Error ErrKEMWeakX25519 = base::NewError("tamrel/protocol: X25519 shared secret is all zero");

}  // namespace tamrel::protocol
