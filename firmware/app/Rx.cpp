#include "Rx.h"

#include "CmdControl.h"
#include "Modlink.h"
#include "Nodlamp.h"
#include "Regcodec.h"
#include "Replyline.h"
#include "cyplatform.h"

namespace {

// "HELLO" at offsets 1 to 5; bytes 0 and 6 are not examined.
constexpr uint8 kGreetingSize = 5U;
constexpr uint8 kGreeting[kGreetingSize] = {0x48U, 0x45U, 0x4CU, 0x4CU, 0x4FU};
constexpr uint8 kGreetingOffset = 1U;

}  // namespace

extern "C" {

uint8* Rxt(void) {
  static uint8 data_Received[Rx_PACKET_SIZE];

  CmdControl_Write(0U);

  // Only an acknowledged read in this pass may end the poll.
  uint8 Lstatus_EXflag;
  do {
    uint8 CommandStatus;
    do {
      CommandStatus = ReadComm(Rx_STATUS_REGISTER);
    } while (CommandStatus != 1U);
    Lstatus_EXflag = static_cast<uint8>(recivedByte[2] & Rx_STATUS_PACKET_WAITING);
  } while (Lstatus_EXflag != 1U);

  CyDelay(1U);

  uint8 errorCode;
  do {
    errorCode = WriteComm(Rx_FETCH_REGISTER, Rx_FETCH_VALUE);
  } while (errorCode != 1U);

  uint8 Cresponse;
  do {
    Cresponse = Replyline_Read();
  } while (Cresponse != 1U);

  // The packet is taken at once, from whatever the receive path holds.
  CmdControl_Write(1U);
  for (uint8 i = 0U; i < Rx_PACKET_SIZE; ++i) {
    data_Received[i] = Modlink_ReadRxData();
  }

  do {
    Cresponse = Replyline_Read();
  } while (Cresponse != 0U);
  CmdControl_Write(0U);

  bool greeting = true;
  for (uint8 i = 0U; i < kGreetingSize; ++i) {
    if (data_Received[kGreetingOffset + i] != kGreeting[i]) {
      greeting = false;
    }
  }
  if (greeting) {
    Nodlamp_Write(1U);
    CyDelay(Rx_LED_PULSE_MS);
    Nodlamp_Write(0U);
  }
  return data_Received;
}

}  // extern "C"
