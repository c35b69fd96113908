// The protocol's failures, as sentinels that callers test by identity. The
// carriers drop frames that fail with ErrShortFrame, ErrInvalidMagic or
// ErrReplay quietly: those are stray traffic, not attacks worth reporting.
#pragma once

#include "base/error.h"

namespace tamrel::protocol {

// Handshake.
extern const base::Error ErrPSKRequired;         // "tamrel/protocol: psk required"
extern const base::Error ErrHandshakeMalformed;  // "tamrel/protocol: malformed handshake message"
extern const base::Error ErrHandshakeVersion;    // "tamrel/protocol: unsupported handshake version"
extern const base::Error ErrHandshakeAuthFail;   // "tamrel/protocol: handshake authentication failed"
extern const base::Error ErrProbeDetected;       // "tamrel/protocol: unauthorized probe rejected"

// Frames.
extern const base::Error ErrInvalidKeySize;  // "tamrel/protocol: key must be 32 bytes"
extern const base::Error ErrPayloadTooBig;   // "tamrel/protocol: payload exceeds maximum frame size"
extern const base::Error ErrShortFrame;      // "tamrel/protocol: frame too short"
extern const base::Error ErrInvalidMagic;    // "tamrel/protocol: invalid magic header"
extern const base::Error ErrMalformed;       // "tamrel/protocol: malformed frame"
extern const base::Error ErrAuthFailed;      // "tamrel/protocol: authentication failed"
extern const base::Error ErrReplay;          // "tamrel/protocol: replayed or stale frame"

// Hybrid key encapsulation.
extern const base::Error ErrKEMPublicKey;   // "tamrel/protocol: invalid hybrid public key"
extern const base::Error ErrKEMCiphertext;  // "tamrel/protocol: invalid hybrid ciphertext"
extern const base::Error ErrKEMWeakX25519;  // "tamrel/protocol: X25519 shared secret is all zero"

}  // namespace tamrel::protocol
