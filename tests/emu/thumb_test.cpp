// The block decoder's account of what an instruction may change: the idle
// rules re-read only those registers, so it must never leave one out. Each
// encoding runs on the emulated CPU from known states; every register that
// changed, and memory if it changed, must be in the decoded set.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "emu/thumb.h"

namespace emu_test {
namespace {

using namespace tw::board::emu;

constexpr std::uint32_t kCode = 0x1000;
constexpr std::uint32_t kCodeSize = 0x10000;
// Each instruction gets code space never run before, so that no translation
// of an earlier one can stand in for it.
constexpr std::uint32_t kSlot = 4;
constexpr std::uint16_t kBkpt = 0xBE00;
// Two windows of data memory: registers point into the first, sums of two
// registers land in the second. Neither holds code.
constexpr std::array<std::uint32_t, 2> kData = {0x20000000U, 0x40000000U};
constexpr std::uint32_t kDataSize = 0x2000;

// r0..r12, SP, LR, flags: bit n of a RegMask.
constexpr std::array<int, 16> kRegs = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                       UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                       UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                       UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_APSR_NZCV};

using Regs = std::array<std::uint32_t, kRegs.size()>;

class Cpu {
 public:
  Cpu() {
    std::mt19937 rng(3);
    for (auto& window : data_) {
      window.resize(kDataSize);
      for (auto& b : window) {
        b = static_cast<std::uint8_t>(rng());
      }
    }
    open();
  }
  ~Cpu() { uc_close(uc_); }
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  struct Outcome {
    bool ran = false;  // to its end, without a fault, branch or exception
    RegMask changed = 0;
  };

  // Registers pointing into data memory, random flags.
  static Regs randomRegs(std::mt19937& rng) {
    Regs regs{};
    for (std::size_t i = 0; i < 15; ++i) {
      regs[i] = kData[0] + 0x400 + 4 * static_cast<std::uint32_t>(rng() % 0x300);
    }
    regs[15] = rng() & 0xF0000000U;
    return regs;
  }

  // A fault leaves the library an exception to deliver at the next start; a
  // fresh engine has none.
  void reopen() {
    uc_close(uc_);
    open();
  }

  Outcome step(const std::vector<std::uint16_t>& code, const Regs& before) {
    const auto length = static_cast<std::uint32_t>(code.size() * 2);
    if (next_ + length > kCode + kCodeSize) {
      reopen();
    }
    const std::uint32_t at = next_;
    next_ += std::max(kSlot, length);
    uc_mem_write(uc_, at, code.data(), length);
    for (std::size_t i = 0; i < kRegs.size(); ++i) {
      uc_reg_write(uc_, kRegs[i], &before[i]);
    }
    Outcome out;
    trapped_ = false;
    blocks_ = 0;
    out.ran = uc_emu_start(uc_, at | 1U, at + length, 0, 0) == UC_ERR_OK && !trapped_;
    const std::vector<std::uint16_t> traps(code.size(), kBkpt);
    uc_mem_write(uc_, at, traps.data(), length);
    for (std::size_t i = 0; i < kRegs.size(); ++i) {
      std::uint32_t after = 0;
      uc_reg_read(uc_, kRegs[i], &after);
      if (after != before[i]) {
        out.changed |= 1U << i;
      }
    }
    for (std::size_t w = 0; w < kData.size(); ++w) {
      std::vector<std::uint8_t> now(kDataSize);
      uc_mem_read(uc_, kData[w], now.data(), now.size());
      if (now != data_[w]) {
        out.changed |= kWritesMemory;
        uc_mem_write(uc_, kData[w], data_[w].data(), data_[w].size());
      }
    }
    return out;
  }

 private:
  void open() {
    EXPECT_EQ(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), UC_ERR_OK);
    EXPECT_EQ(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), UC_ERR_OK);
    EXPECT_EQ(uc_mem_map(uc_, 0, kCode + kCodeSize, UC_PROT_READ | UC_PROT_EXEC), UC_ERR_OK);
    const std::vector<std::uint16_t> traps((kCode + kCodeSize) / 2, kBkpt);
    uc_mem_write(uc_, 0, traps.data(), kCode + kCodeSize);
    for (std::size_t w = 0; w < kData.size(); ++w) {
      EXPECT_EQ(uc_mem_map(uc_, kData[w], kDataSize, UC_PROT_READ | UC_PROT_WRITE), UC_ERR_OK);
      uc_mem_write(uc_, kData[w], data_[w].data(), data_[w].size());
    }
    // A fault, an exception or a branch anywhere but on leaves state the
    // instruction alone did not make: such a step does not count.
    uc_hook hook = 0;
    EXPECT_EQ(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&onInvalid), this, 1, 0),
              UC_ERR_OK);
    EXPECT_EQ(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&onInterrupt), this, 1, 0),
              UC_ERR_OK);
    EXPECT_EQ(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&onBlock), this, 0,
                          std::uint64_t{kCode} + kCodeSize - 1U),
              UC_ERR_OK);
    next_ = kCode;
  }
  void trap() {
    trapped_ = true;
    uc_emu_stop(uc_);
  }
  static bool onInvalid(uc_engine* /*uc*/, uc_mem_type /*type*/, std::uint64_t /*addr*/, int /*size*/,
                        std::int64_t /*value*/, void* ctx) {
    static_cast<Cpu*>(ctx)->trap();
    return false;
  }
  static void onInterrupt(uc_engine* /*uc*/, std::uint32_t /*intno*/, void* ctx) {
    static_cast<Cpu*>(ctx)->trap();
  }
  static void onBlock(uc_engine* /*uc*/, std::uint64_t /*addr*/, std::uint32_t /*size*/, void* ctx) {
    auto* self = static_cast<Cpu*>(ctx);
    if (++self->blocks_ > 1) {
      self->trap();
    }
  }

  uc_engine* uc_ = nullptr;
  bool trapped_ = false;
  int blocks_ = 0;
  std::uint32_t next_ = kCode;
  std::array<std::vector<std::uint8_t>, kData.size()> data_;
};

RegMask decoded(const std::vector<std::uint16_t>& code) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint16_t hw : code) {
    bytes.push_back(static_cast<std::uint8_t>(hw & 0xFFU));
    bytes.push_back(static_cast<std::uint8_t>(hw >> 8));
  }
  return decodeBlock(kCode, bytes).writes;
}

// Runs `code` from a few starting states; false, with the culprit, if it
// changed anything the decoder did not name.
::testing::AssertionResult coveredBy(Cpu& cpu, const std::vector<std::uint16_t>& code, std::mt19937& rng,
                                     int& ran) {
  const RegMask mask = decoded(code);
  for (int i = 0; i < 2; ++i) {
    const Regs st = Cpu::randomRegs(rng);
    Cpu::Outcome out = cpu.step(code, st);
    if (out.ran && (out.changed & ~mask) != 0) {
      cpu.reopen();  // what an earlier fault left behind is not this one's doing
      out = cpu.step(code, st);
    }
    if (!out.ran) {
      continue;
    }
    ++ran;
    if ((out.changed & ~mask) != 0) {
      std::array<char, 96> what{};
      std::snprintf(what.data(), what.size(), "encoding %04X %04X changed 0x%05X, decoded 0x%05X", code[0],
                    code.size() > 1 ? code[1] : 0U, out.changed, mask);
      return ::testing::AssertionFailure() << what.data();
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(EmuThumb, EveryNarrowEncodingChangesOnlyWhatItIsDecodedToChange) {
  Cpu cpu;
  std::mt19937 rng(7);
  int ran = 0;
  for (std::uint32_t hw = 0; hw < 0xE800U; ++hw) {
    ASSERT_TRUE(coveredBy(cpu, {static_cast<std::uint16_t>(hw)}, rng, ran));
  }
  EXPECT_GT(ran, 90000);  // most of them ran, twice
}

TEST(EmuThumb, WideEncodingsChangeOnlyWhatTheyAreDecodedToChange) {
  Cpu cpu;
  std::mt19937 rng(11);
  int ran = 0;
  for (int i = 0; i < 40000; ++i) {
    const auto first = static_cast<std::uint16_t>(0xE800U + rng() % 0x1800U);
    const auto second = static_cast<std::uint16_t>(rng());
    ASSERT_TRUE(coveredBy(cpu, {first, second}, rng, ran));
  }
  EXPECT_GT(ran, 10000);  // most wide encodings fault or branch
}

TEST(EmuThumb, CommonInstructionsNameTheirRegistersExactly) {
  const auto r = [](unsigned n) { return RegMask{1} << n; };
  EXPECT_EQ(decoded({0x4B01}), r(3));                 // ldr r3, [pc, #4]
  EXPECT_EQ(decoded({0xF893, 0x0094}), r(0) | r(3));  // ldrb.w r0, [r3, #148] (base as if written back)
  EXPECT_EQ(decoded({0x2800}), kWritesFlags);         // cmp r0, #0
  EXPECT_EQ(decoded({0x3B01, 0xD1FD}), r(3) | kWritesFlags);  // subs r3, #1; bne
  EXPECT_EQ(decoded({0xB510}), kWritesSp | kWritesMemory);    // push {r4, lr}
  EXPECT_EQ(decoded({0xBD10}), r(4) | kWritesSp);             // pop {r4, pc}
  EXPECT_EQ(decoded({0xF000, 0xFA01}), kWritesLr);            // bl
  EXPECT_EQ(decoded({0x4770}), RegMask{0});                   // bx lr
  EXPECT_EQ(decoded({0x7003}), kWritesMemory);                // strb r3, [r0]
  EXPECT_EQ(decoded({0xB672}), kWritesState);                 // cpsid i
  EXPECT_EQ(decoded({0xF380, 0x8810}), kWritesAll);           // msr primask, r0
  EXPECT_EQ(decoded({0xDF00}), kWritesAll);                   // svc
}

TEST(EmuThumb, APartlyReadBlockMayChangeAnything) {
  const std::vector<std::uint8_t> halfAWide = {0x93, 0xF8};
  EXPECT_EQ(decodeBlock(kCode, halfAWide).writes, kWritesAll);
  const std::vector<std::uint8_t> oddByte = {0x01, 0x4B, 0x00};
  EXPECT_EQ(decodeBlock(kCode, oddByte).writes, kWritesAll);
  EXPECT_EQ(decodeBlock(kCode, {}).writes, kWritesAll);
}

}  // namespace
}  // namespace emu_test
