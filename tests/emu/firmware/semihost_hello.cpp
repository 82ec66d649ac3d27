// Test image: reports through semihosting, as a test image on a chip with a
// debug probe would. It writes to the console with each of the three output
// calls, then ends the run with its exit status: 3 when an edge reached
// ExIsr within its first 5 ms, 0 otherwise, so that a scenario picks it.
#include "cyplatform.h"

namespace {

constexpr uint32 SemihostHello_SYS_OPEN = 0x01U;
constexpr uint32 SemihostHello_SYS_WRITEC = 0x03U;
constexpr uint32 SemihostHello_SYS_WRITE0 = 0x04U;
constexpr uint32 SemihostHello_SYS_WRITE = 0x05U;
constexpr uint32 SemihostHello_SYS_EXIT = 0x18U;
constexpr uint32 SemihostHello_SYS_EXIT_EXTENDED = 0x20U;
constexpr uint32 SemihostHello_APPLICATION_EXIT = 0x20026U;
constexpr uint32 SemihostHello_OPEN_WRITE = 4U;   // "w"
constexpr uint8 SemihostHello_EXISR_BIT = 0x04U;  // pin 2 of port 15
constexpr uint8 SemihostHello_RISING = 0x01U;
constexpr uint32 SemihostHello_EDGE_STATUS = 3U;

// One call: the operation in r0, its argument in r1, the answer in r0.
uint32 SemihostHello_Call(uint32 operation, const void* argument) {
  register uint32 r0 asm("r0") = operation;
  register const void* r1 asm("r1") = argument;
  asm volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

constexpr char SemihostHello_LINE[] = "SYS_WRITE: to the console opened as :tt\n";

}  // namespace

extern "C" {

int main(void) {
  (void)SemihostHello_Call(SemihostHello_SYS_WRITE0, "SYS_WRITE0: hello from the image\n");
  // One byte at a time, a two-byte character among them.
  for (const char* c = "SYS_WRITEC: caf\xC3\xA9\n"; *c != '\0'; ++c) {
    (void)SemihostHello_Call(SemihostHello_SYS_WRITEC, c);
  }
  const uint32 open[3] = {reinterpret_cast<uint32>(":tt"), SemihostHello_OPEN_WRITE, 3U};
  const uint32 handle = SemihostHello_Call(SemihostHello_SYS_OPEN, open);
  const uint32 write[3] = {handle, reinterpret_cast<uint32>(SemihostHello_LINE),
                           sizeof SemihostHello_LINE - 1U};
  (void)SemihostHello_Call(SemihostHello_SYS_WRITE, write);

  HwWrite8(CYREG_PICU15_INTTYPE2, SemihostHello_RISING);
  CyDelay(5U);
  if ((HwRead8(CYREG_PICU15_INTSTAT) & SemihostHello_EXISR_BIT) != 0U) {
    (void)SemihostHello_Call(SemihostHello_SYS_WRITE0, "an edge on ExIsr: exit status 3\n");
    const uint32 exit[2] = {SemihostHello_APPLICATION_EXIT, SemihostHello_EDGE_STATUS};
    (void)SemihostHello_Call(SemihostHello_SYS_EXIT_EXTENDED, exit);
  }
  (void)SemihostHello_Call(SemihostHello_SYS_WRITE0, "no edge: exit status 0\n");
  (void)SemihostHello_Call(SemihostHello_SYS_EXIT,
                           reinterpret_cast<const void*>(SemihostHello_APPLICATION_EXIT));
  for (;;) {
  }
}

}  // extern "C"
