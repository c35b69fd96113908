// Anti-replay for opened frames: the highest accepted sequence number and a
// bitmap of the 4096 numbers below it. Only authenticated frames reach it, so
// forged traffic cannot move the window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace tamrel::protocol {

inline constexpr std::size_t DefaultWindowSize = 4096;
inline constexpr std::size_t maxWindowSize = 4096;

// One number of a CheckEach call and its verdict.
struct SeqCheck {
  std::uint64_t seq = 0;
  bool fresh = false;
};

class AntiReplay {
 public:
  virtual ~AntiReplay() = default;
  // Whether the sequence number is new; a new one is recorded as seen.
  virtual bool Check(std::uint64_t seq) = 0;
  // Check on each number in order, as one step.
  virtual void CheckEach(std::span<SeqCheck> checks) {
    for (SeqCheck& c : checks) c.fresh = Check(c.seq);
  }
};

class ReplayWindow final : public AntiReplay {
 public:
  // size is clamped to 1..maxWindowSize.
  explicit ReplayWindow(std::size_t size);
  bool Check(std::uint64_t seq) override;
  // Under one hold of the lock, which a run of Check calls would take and
  // give back for every number.
  void CheckEach(std::span<SeqCheck> checks) override;

 private:
  bool checkLocked(std::uint64_t seq);
  static constexpr std::size_t kWords = maxWindowSize / 64;
  // Clears the bits of first .. first + count − 1.
  void forget(std::uint64_t first, std::uint64_t count);
  // Sets seq's bit; gives whether it was clear.
  bool mark(std::uint64_t seq);

  std::mutex mu_;
  std::uint64_t hi_ = 0;
  std::array<std::uint64_t, kWords> seen_{};
  bool init_ = false;
  std::size_t size_;
};

std::unique_ptr<ReplayWindow> NewReplayWindow(std::size_t size);

}  // namespace tamrel::protocol
