// The C interface between the host build of the firmware (a shared library)
// and the virtual board that loads it. The board fills a TwHostPort and hands
// it to tw_host_attach before anything else runs.
#pragma once

#include <stdint.h>

extern "C" {

struct TwHostPort {
  void* ctx;
  // `site` names the firmware function that made the access.
  uint32_t (*read)(void* ctx, uint32_t addr, uint32_t width, const char* site);
  void (*write)(void* ctx, uint32_t addr, uint32_t value, uint32_t width, const char* site);
  // Busy wait of this many bus cycles; interrupts keep running meanwhile.
  void (*delay_cycles)(void* ctx, uint32_t cycles);
  // A software-only wait loop made one pass without touching the bus.
  void (*wait_hint)(void* ctx, const char* site);
  uint32_t (*get_primask)(void* ctx);
  void (*set_primask)(void* ctx, uint32_t value);
  // The breakpoint instruction with its immediate, from code that returns to
  // `caller`; returns when resumed.
  void (*breakpoint)(void* ctx, uint32_t immediate, uint32_t reason, const void* caller);
  // An endless loop that nothing can leave (code says which); never returns.
  void (*hang)(void* ctx, const char* where, uint32_t code);
  // Board address of the RAM vector table (what start-up writes into the
  // vector table offset register).
  uint32_t ram_vectors_addr;
};

// Exported by the firmware library.
void tw_host_attach(const TwHostPort* port);
// Start-up as the reset path runs it, up to (not including) main.
void tw_host_startup(void);
// Start-up, then main; never returns unless the board unwinds the run.
void tw_host_reset(void);
// Runs the handler of exception number `exception` from the table at `vtor`.
void tw_host_dispatch(uint32_t exception, uint32_t vtor);
}
