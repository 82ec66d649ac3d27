// Test image whose coverage is known: a cbz taken both ways and one taken one
// way only, an IT block, a helper inlined twice, a function never called and
// a delay loop that fast-forward jumps over. Each behaviour is one asm
// statement on a line of its own, marked "cov:" for the test to find; the
// counts it must give are in coverage_test.cpp.
#include "cyplatform.h"

extern "C" {

// Never set: the call it guards never happens, but keeps the function in.
volatile uint32 CoverageProbe_never;
volatile uint32 CoverageProbe_sink;

__attribute__((noinline)) uint32 CoverageProbe_Zero(uint32 x) {
  uint32 r = 0U;
  asm volatile("cbz %1, 1f\n movs %0, #1\n b 2f\n1: movs %0, #2\n2:" : "=l"(r) : "l"(x));  // cov:cbz-both
  return r;
}

__attribute__((noinline)) uint32 CoverageProbe_NonZero(uint32 x) {
  uint32 r = 0U;
  asm volatile("cbnz %1, 1f\n movs %0, #1\n b 2f\n1: movs %0, #2\n2:" : "=l"(r) : "l"(x));  // cov:cbnz-one
  return r;
}

__attribute__((noinline)) uint32 CoverageProbe_Pick(uint32 x) {
  uint32 r = 0U;
  asm volatile("cmp %1, #0\n ite eq\n moveq %0, #1\n movne %0, #2" : "=l"(r) : "l"(x) : "cc");  // cov:ite
  return r;
}

__attribute__((noinline)) void CoverageProbe_Never(void) {
  CoverageProbe_sink = 0xDEADU;  // cov:never
}

__attribute__((always_inline)) inline void CoverageProbe_Helper(uint32 v) {
  CoverageProbe_sink = v;  // cov:helper
}

__attribute__((noinline)) void CoverageProbe_Countdown(uint32 passes) {
  asm volatile("1: subs %0, #1\n bne 1b" : "+l"(passes) : : "cc");  // cov:countdown
}

int main(void) {
  CoverageProbe_sink = CoverageProbe_Zero(0U) + CoverageProbe_Zero(1U);
  CoverageProbe_sink = CoverageProbe_NonZero(1U) + CoverageProbe_NonZero(1U);
  CoverageProbe_sink = CoverageProbe_Pick(0U) + CoverageProbe_Pick(0U) + CoverageProbe_Pick(5U);
  CoverageProbe_Helper(1U);
  if (CoverageProbe_never != 0U) {  // cov:guard
    CoverageProbe_Never();
  }
  CoverageProbe_Helper(2U);
  CoverageProbe_Countdown(100000U);
  for (;;) {
  }
}

}  // extern "C"
