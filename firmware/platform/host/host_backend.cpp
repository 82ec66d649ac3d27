// Host backend of the platform seam: the architecture-specific services,
// expressed as calls on the virtual board.
#include "host_port.h"

#include "../cyplatform.h"

namespace {
const TwHostPort* port;  // set once by tw_host_attach, before anything runs

[[noreturn]] void HostHang(const char* where, uint32 code) {
  port->hang(port->ctx, where, code);
  // The board unwinds the run; should it ever return, stay put.
  for (;;) {
  }
}
}  // namespace

extern "C" {

uint32 CyHostRead(uint32 addr, uint32 width, const char* site) {
  return port->read(port->ctx, addr, width, site);
}

void CyHostWrite(uint32 addr, uint32 value, uint32 width, const char* site) {
  port->write(port->ctx, addr, value, width, site);
}

void CyHostWaitHint(const char* site) { port->wait_hint(port->ctx, site); }

cyisraddress* CyHostVectorTableAt(uint32 vtor) {
  if (vtor != port->ram_vectors_addr) {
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
  const uint32 passes = (cycles >> 2U) + ((cycles >> 1U) & 1U);
  port->delay_cycles(port->ctx, passes * 4U);
}

uint8 CyEnterCriticalSection(void) {
  const uint8 was = static_cast<uint8>(port->get_primask(port->ctx) & 1U);
  port->set_primask(port->ctx, 1U);
  return was;
}

void CyExitCriticalSection(uint8 savedIntrStatus) { port->set_primask(port->ctx, savedIntrStatus & 1U); }

void CyGlobalIntEnable(void) { port->set_primask(port->ctx, 0U); }
void CyGlobalIntDisable(void) { port->set_primask(port->ctx, 1U); }

// The caller's return address names the function that halted.
void CyHalt(uint8 reason) { port->breakpoint(port->ctx, 1U, reason, __builtin_return_address(0)); }

void IntDefaultHandler(void) { HostHang("IntDefaultHandler", 0U); }

void CyStartupHalt(uint8 errorCode) {
  CyStartupErrorCode = errorCode;
  HostHang("start-up failure loop", errorCode);
}

void tw_host_attach(const TwHostPort* p) { port = p; }

void tw_host_startup(void) {
  // As the reset handler's first instruction does.
  CyGlobalIntDisable();
  CyInitVectorTable(CyRamVectors, CYDEV_SRAM_BASE + CYDEV_SRAM_SIZE, &tw_host_reset);
  HwWrite32(CYREG_NVIC_VECT_OFFSET, port->ram_vectors_addr);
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
