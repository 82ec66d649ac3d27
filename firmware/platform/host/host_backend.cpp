// Host backend of the platform seam: the architecture-specific services,
// expressed as calls on the virtual board.
#include "host_port.h"

#include "../cyplatform.h"

const TwHostPort* CyHostPort;

namespace {

[[noreturn]] void HostHang(const char* where, uint32 code) {
  CyHostPort->hang(CyHostPort->ctx, where, code);
  // The board unwinds the run; should it ever return, stay put.
  for (;;) {
  }
}
}  // namespace

extern "C" {

#ifdef TW_COVERAGE_COUNTERS
// gcov's counters live in this library's storage, which the board writes
// back before each run from a copy: it has them written out first.
void __gcov_dump(void);  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
void tw_host_coverage_flush(void) { __gcov_dump(); }
#endif

void CyHostWaitHint(const char* site) { CyHostPort->wait_hint(CyHostPort->ctx, site); }

cyisraddress* CyHostVectorTableAt(uint32 vtor) {
  if (vtor != CyHostPort->ram_vectors_addr) {
    HostHang("vector table offset does not point at the RAM table", vtor);
  }
  return CyRamVectors;
}

void CyDelayCycles(uint32 cycles) {
  if (cycles < 2U) {
    return;
  }
  // The chip's loop takes (cycles + 2) / 4 passes of four cycles, computed
  // so that it cannot overflow near 2^32.
  uint32 passes = (cycles >> 2U) + ((cycles >> 1U) & 1U);
  // The board takes its count of cycles in 32 bits: the longest waits, 2^30
  // passes, go in two steps.
  constexpr uint32 passesPerStep = 0x3FFFFFFFU;
  if (passes > passesPerStep) {
    CyHostPort->delay_cycles(CyHostPort->ctx, passesPerStep * 4U);
    passes -= passesPerStep;
  }
  CyHostPort->delay_cycles(CyHostPort->ctx, passes * 4U);
}

uint8 CyEnterCriticalSection(void) {
  const uint8 was = static_cast<uint8>(CyHostPort->get_primask(CyHostPort->ctx) & 1U);
  CyHostPort->set_primask(CyHostPort->ctx, 1U);
  return was;
}

void CyExitCriticalSection(uint8 savedIntrStatus) {
  CyHostPort->set_primask(CyHostPort->ctx, savedIntrStatus & 1U);
}

void CyGlobalIntEnable(void) { CyHostPort->set_primask(CyHostPort->ctx, 0U); }
void CyGlobalIntDisable(void) { CyHostPort->set_primask(CyHostPort->ctx, 1U); }

// The caller's return address names the function that halted.
void CyHalt(uint8 reason) {
  CyHostPort->breakpoint(CyHostPort->ctx, 1U, reason, __builtin_return_address(0));
}

void IntDefaultHandler(void) { HostHang("IntDefaultHandler", 0U); }

void CyStartupHalt(uint8 errorCode) {
  CyStartupErrorCode = errorCode;
  HostHang("start-up failure loop", errorCode);
}

void tw_host_attach(const TwHostPort* p) { CyHostPort = p; }

void tw_host_startup(void) {
  // As the reset handler's first instruction does.
  CyGlobalIntDisable();
  CyInitVectorTable(CyRamVectors, CYDEV_SRAM_BASE + CYDEV_SRAM_SIZE, &tw_host_reset);
  HwWrite32(CYREG_NVIC_VECT_OFFSET, CyHostPort->ram_vectors_addr);
  CyLoadDeviceConfig();
  CyClockStartup();
}

void tw_host_reset(void) {
  tw_host_startup();
  (void)main();
  HostHang("main returned", 0U);
}

void tw_host_dispatch(uint32_t exception, uint32_t vtor) {
  cyisraddress* table = CyHostVectorTableAt(vtor);
  table[exception % CY_NUM_VECTORS]();
}

}  // extern "C"
