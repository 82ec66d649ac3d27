// Test image: starts the host port and hands it 40 bytes without a pause,
// the first 20 through Hostlink_PutChar and the rest through
// Hostlink_WriteTxData. The port sends far slower than they come, so both
// meet a full queue again and again. Then it idles.
#include "Hostlink.h"
#include "cyplatform.h"

constexpr uint8 HostlinkFlood_COUNT = 40U;
constexpr uint8 HostlinkFlood_PUT_CHARS = 20U;
// Byte i of the run is FIRST + i.
constexpr uint8 HostlinkFlood_FIRST = 1U;

extern "C" {

// Bytes handed to the port so far: where a run that hangs got to.
volatile uint8 HostlinkFlood_queued;

int main(void) {
  CyGlobalIntEnable();
  Hostlink_Start();
  for (uint8 i = 0U; i < HostlinkFlood_COUNT; ++i) {
    const auto txDataByte = static_cast<uint8>(HostlinkFlood_FIRST + i);
    if (i < HostlinkFlood_PUT_CHARS) {
      Hostlink_PutChar(txDataByte);
    } else {
      Hostlink_WriteTxData(txDataByte);
    }
    HostlinkFlood_queued = static_cast<uint8>(i + 1U);
  }
  for (;;) {
  }
}

}  // extern "C"
