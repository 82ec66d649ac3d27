// Host backend of the register accessors: each access is a call on the
// virtual board's bus, through the port the board attached at load time.
#pragma once

#include "cytypes.h"
#include "host_port.h"

// Set once by tw_host_attach, before anything runs. Hidden, so that the
// accesses below, inlined into every caller, reach it without the symbol
// table.
[[gnu::visibility("hidden")]] extern const TwHostPort* CyHostPort;

// Each access carries the name of the firmware function that made it
// (filled in at the call, so inlining cannot move it), for the board's
// messages about a register polled for ever.
inline uint32 CyHostRead(uint32 addr, uint32 width, const char* site) {
  return CyHostPort->read(CyHostPort->ctx, addr, width, site);
}
inline void CyHostWrite(uint32 addr, uint32 value, uint32 width, const char* site) {
  CyHostPort->write(CyHostPort->ctx, addr, value, width, site);
}
extern "C" {
void CyHostWaitHint(const char* site);
cyisraddress* CyHostVectorTableAt(uint32 vtor);
}

inline uint8 HwRead8(uint32 addr, const char* site = __builtin_FUNCTION()) {
  return static_cast<uint8>(CyHostRead(addr, 8U, site));
}
inline uint16 HwRead16(uint32 addr, const char* site = __builtin_FUNCTION()) {
  return static_cast<uint16>(CyHostRead(addr, 16U, site));
}
inline uint32 HwRead32(uint32 addr, const char* site = __builtin_FUNCTION()) {
  return CyHostRead(addr, 32U, site);
}
inline void HwWrite8(uint32 addr, uint8 value, const char* site = __builtin_FUNCTION()) {
  CyHostWrite(addr, value, 8U, site);
}
inline void HwWrite16(uint32 addr, uint16 value, const char* site = __builtin_FUNCTION()) {
  CyHostWrite(addr, value, 16U, site);
}
inline void HwWrite32(uint32 addr, uint32 value, const char* site = __builtin_FUNCTION()) {
  CyHostWrite(addr, value, 32U, site);
}

// A loop that only reads memory shared with a handler cannot see progress on
// the host unless the board gets a chance to move time on.
inline void CyWaitHint(const char* site = __builtin_FUNCTION()) { CyHostWaitHint(site); }

// The board applies a register write before the access returns, and takes
// an interrupt the write made takeable right after it: nothing left to wait
// for.
inline void CyHwSync(void) {}

// Board addresses are 32 bits, host pointers are not: the backend maps the
// table address held in the offset register to the firmware's own table.
inline cyisraddress* CyVectorTableAt(uint32 vtor) { return CyHostVectorTableAt(vtor); }
