// Runs reuse loaded copies of the firmware library: a copy taken again must
// start from power-up as a freshly loaded one does, and copies in use at
// the same time must each be a copy of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Modlink.h"
#include "Regcodec.h"
#include "fw_rig.h"
#include "scratch_dir.h"
#include "tw/board/firmware_library.h"

namespace tw::board::testing {
namespace {

// What the tests look at: a template in initialised storage, and state in
// zeroed storage that start-up and the radio port change.
struct Statics {
  std::array<std::uint8_t, 4> frameTemplate{};
  std::uint8_t modlinkInit = 0;
  std::array<std::uint8_t, Modlink_RX_BUFFER_SIZE> rxBuffer{};

  static Statics of(FwRig& rig) {
    Statics s;
    std::copy_n(TW_FW_VAR(rig, sreadConfRegLess80), s.frameTemplate.size(), s.frameTemplate.begin());
    s.modlinkInit = TW_FW_VAR(rig, Modlink_initVar);
    for (std::size_t i = 0; i < s.rxBuffer.size(); ++i) {
      s.rxBuffer[i] = TW_FW_VAR(rig, Modlink_rxBuffer)[i];
    }
    return s;
  }
  bool operator==(const Statics&) const = default;
};

// Changes every static the tests look at.
void dirty(FwRig& rig) {
  rig.bootRadio();
  TW_FW_VAR(rig, sreadConfRegLess80)[0] = 0x00;
  TW_FW_VAR(rig, Modlink_rxBuffer)[3] = 0xAB;
}

TEST(LibraryReuse, ACopyTakenAgainIsAsLoadingLeftIt) {
  Statics powerUp;
  const std::uint8_t* where = nullptr;
  {
    FwRig rig;
    powerUp = Statics::of(rig);
    where = &TW_FW_VAR(rig, Modlink_initVar);
    dirty(rig);
    ASSERT_NE(Statics::of(rig), powerUp) << "the test must change what it then checks";
  }
  EXPECT_EQ(powerUp.frameTemplate[0], 0xFF) << "a frame template starts with the header";
  EXPECT_EQ(powerUp.modlinkInit, 0);

  FwRig again;
  // The same copy, or the test would show nothing about reuse.
  ASSERT_EQ(&TW_FW_VAR(again, Modlink_initVar), where);
  EXPECT_EQ(Statics::of(again), powerUp);
  // And it runs as a fresh one: the whole job from reset.
  const RunResult r = again.board.run(again.fw, ms(200));
  EXPECT_TRUE(r.halts.empty());
  EXPECT_FALSE(again.frames().empty());
}

TEST(LibraryReuse, CopiesInUseAtOnceAreTheirOwn) {
  std::vector<std::unique_ptr<FwRig>> rigs;
  std::set<const void*> copies;
  for (int i = 0; i < 4; ++i) {
    rigs.push_back(std::make_unique<FwRig>());
    copies.insert(&TW_FW_VAR(*rigs.back(), Modlink_initVar));
  }
  EXPECT_EQ(copies.size(), rigs.size());
  const Statics powerUp = Statics::of(*rigs[1]);
  dirty(*rigs[0]);
  for (std::size_t i = 1; i < rigs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Statics::of(*rigs[i]), powerUp);
  }
}

TEST(LibraryReuse, ParallelRunsEachStartFromPowerUp) {
  Statics powerUp;
  {
    FwRig rig;
    powerUp = Statics::of(rig);
  }
  std::atomic<int> stale{0};
  constexpr int kWorkers = 3;
  std::vector<std::thread> workers;
  workers.reserve(kWorkers);
  for (int t = 0; t < kWorkers; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        FwRig rig;
        if (!(Statics::of(rig) == powerUp)) {
          ++stale;
        }
        dirty(rig);
      }
    });
  }
  for (std::thread& w : workers) {
    w.join();
  }
  EXPECT_EQ(stale.load(), 0);
}

TEST(LibraryReuse, AMissingLibraryIsAnErrorThatNamesIt) {
  const tw::testing::ScratchDir dir;
  const std::string path = dir.path() / "libnone.so";
  try {
    FirmwareLibrary::acquire(path);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("libnone.so"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tw::board::testing
