#include "cmd/tamrel-winclient/connect/owned_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace tamrel::winclient {
namespace {

const base::Error errScripted = base::NewError("scripted device failure");

// A packet session whose next results the test sets: a count, or a failure.
class scriptedSession final : public tun::Device {
 public:
  std::optional<std::size_t> readGives;   // none: the read fails
  std::optional<std::size_t> writeGives;  // none: the write fails
  int closes = 0;
  base::Error closeGives;

  base::Result<std::size_t> Read(std::span<std::uint8_t>) override {
    if (!readGives) return base::Fail(errScripted);
    return *readGives;
  }
  base::Result<std::size_t> Write(std::span<const std::uint8_t>) override {
    if (!writeGives) return base::Fail(errScripted);
    return *writeGives;
  }
  std::string Name() const override { return "session"; }
  base::Error Close() override {
    ++closes;
    return closeGives;
  }
};

struct counted {
  std::uint64_t readBytes, writeBytes, readFailures, writeFailures;
  bool operator==(const counted&) const = default;
};

counted countsOf(const winDataPlaneCounters& c) {
  return {c.wintunReadBytes.load(), c.wintunWriteBytes.load(), c.wintunReadFailures.load(),
          c.wintunWriteFailures.load()};
}

TEST(OwnedWinDevice, CountsMovedBytesAndFailuresOnlyWhileNotClosing) {
  auto session = std::make_shared<scriptedSession>();
  auto counts = std::make_shared<winDataPlaneCounters>();
  ownedWinDevice device(session, "Tamrel-TUN", counts);
  EXPECT_EQ(device.Name(), "Tamrel-TUN");
  std::vector<std::uint8_t> buffer(1500);
  const std::vector<std::uint8_t> packet(100);

  struct Step {
    const char* what;
    bool read;  // else a write
    std::optional<std::size_t> gives;
    counted after;
  };
  const Step steps[] = {
      {"read of 60", true, 60, {60, 0, 0, 0}},
      {"empty read", true, 0, {60, 0, 0, 0}},
      {"failed read", true, std::nullopt, {60, 0, 1, 0}},
      {"whole write", false, 100, {60, 100, 1, 0}},
      {"short write", false, 40, {60, 100, 1, 1}},
      {"failed write", false, std::nullopt, {60, 100, 1, 2}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.read) {
      session->readGives = step.gives;
      EXPECT_EQ(device.Read(buffer).has_value(), step.gives.has_value());
    } else {
      session->writeGives = step.gives;
      EXPECT_EQ(device.Write(packet).has_value(), step.gives.has_value());
    }
    EXPECT_EQ(countsOf(*counts), step.after);
  }

  session->closeGives = base::NewError("close failed");
  EXPECT_EQ(device.Close().Message(), "close failed");
  session->closeGives = {};
  EXPECT_EQ(device.Close().Message(), "close failed") << "a later close gives the first one's result";
  EXPECT_EQ(session->closes, 1);

  // Failures of a closing session are the end of the run, not data-plane
  // failures; bytes still count.
  session->readGives.reset();
  session->writeGives.reset();
  EXPECT_FALSE(device.Read(buffer));
  EXPECT_FALSE(device.Write(packet));
  session->writeGives = 30;
  EXPECT_TRUE(device.Write(packet));
  EXPECT_EQ(countsOf(*counts), (counted{60, 100, 1, 2}));
}

TEST(OwnedWinDevice, WithoutCountersPassesResultsThrough) {
  auto session = std::make_shared<scriptedSession>();
  ownedWinDevice device(session, "Tamrel-TUN", nullptr);
  std::vector<std::uint8_t> buffer(10);
  session->readGives = 7;
  auto read = device.Read(buffer);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, 7u);
  EXPECT_FALSE(device.Write(buffer));
  EXPECT_FALSE(device.Close());
  EXPECT_FALSE(device.Close());
  EXPECT_EQ(session->closes, 1);
}

// A stack offering the whole device set, as the split filter's does.
class fullStack final : public winObservedPumpDevice {
 public:
  std::size_t written = 0;
  base::Result<std::size_t> Read(std::span<std::uint8_t>) override { return 0; }
  base::Result<std::size_t> Write(std::span<const std::uint8_t> packet) override {
    written += packet.size();
    return packet.size();
  }
  std::string Name() const override { return "stack"; }
  base::Error Close() override { return {}; }
  base::Error ReadBatch(tun::PacketBatch&, std::size_t) override { return {}; }
  std::int64_t LastTick() const override { return 42; }
};

TEST(WinDownlinkObservation, OnlyOverTheFullSetAndCountsWhatGoesToTheSystem) {
  auto counts = std::make_shared<winDataPlaneCounters>();
  EXPECT_EQ(winDownlinkObservation::Over(std::make_shared<scriptedSession>(), counts), nullptr);
  auto stack = std::make_shared<fullStack>();
  EXPECT_EQ(winDownlinkObservation::Over(stack, nullptr), nullptr);

  auto observed = winDownlinkObservation::Over(stack, counts);
  ASSERT_NE(observed, nullptr);
  const std::vector<std::uint8_t> packet(64);
  ASSERT_TRUE(observed->Write(packet));
  ASSERT_TRUE(observed->Write(packet));
  EXPECT_EQ(counts->unpackedBytes.load(), 128u);
  EXPECT_EQ(stack->written, 128u);
  EXPECT_EQ(observed->LastTick(), 42);
  EXPECT_EQ(observed->Name(), "stack");
}

}  // namespace
}  // namespace tamrel::winclient
