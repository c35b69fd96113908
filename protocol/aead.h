// XChaCha20-Poly1305 split into its two halves: the HChaCha20 subkey of a key
// and the first 16 nonce bytes, and IETF ChaCha20-Poly1305 under that subkey
// with the nonce 0⁴ ‖ the last 8 nonce bytes. An engine's nonce prefix never
// changes, so it derives the subkey once per engine. Large frames go through
// OpenSSL's vectorised ChaCha20-Poly1305, small ones through libsodium's,
// whichever is faster at that size; the bytes are the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/secret.h"

namespace tamrel::protocol {

inline constexpr std::size_t kHChaChaInputSize = 16;
inline constexpr std::size_t kXNonceTailSize = 8;
// Keys whose contexts one thread keeps at once, the least recently used
// making room for a new one: a session uses two, one per direction.
inline constexpr std::size_t cachedKeysPerThread = 16;

Key hchacha20Subkey(const Key& key, std::span<const std::uint8_t, kHChaChaInputSize> input);

struct KeyContexts;
class ThreadKeyCache;

// A subkey that seals or opens many frames. Setting a key up in OpenSSL costs
// about as much as sealing a small frame, so each thread that uses the key
// keeps a context keyed with it and gives it only each frame's nonce. Those
// contexts (and the key copies inside them) are freed when the key goes, or
// when their thread ends, whichever comes first. Safe to use from several
// threads at once; it must outlive every call on it.
class ChaChaKey {
 public:
  explicit ChaChaKey(const Key& subkey);
  ~ChaChaKey();
  ChaChaKey(const ChaChaKey&) = delete;
  ChaChaKey& operator=(const ChaChaKey&) = delete;

  // out receives plaintext.size() + 16 bytes: ciphertext, then tag. out may
  // be plaintext itself.
  void seal(std::span<const std::uint8_t, kXNonceTailSize> nonceTail, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> plaintext, std::uint8_t* out) const;
  // out receives sealed.size() − 16 bytes; false (and out wiped) when the tag
  // does not verify. sealed.size() must be at least 16.
  bool open(std::span<const std::uint8_t, kXNonceTailSize> nonceTail, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> sealed, std::uint8_t* out) const;

 private:
  friend class ThreadKeyCache;

  Key key_;
  // Never reused, so a thread's cache cannot take a later key that happens
  // to live at this one's address for this one.
  const std::uint64_t id_;
  // Every thread's contexts for this key, so that they go with it; guarded
  // by the process-wide lock of the thread caches.
  mutable std::vector<KeyContexts*> users_;
};

// The same opening for a subkey used once, which would not repay setting up
// a context.
bool openChaCha20Poly1305(const Key& subkey, std::span<const std::uint8_t, kXNonceTailSize> nonceTail,
                          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                          std::uint8_t* out);

// How many keyed OpenSSL contexts exist in the process, across all threads.
std::size_t liveKeyedCipherContexts();

}  // namespace tamrel::protocol
