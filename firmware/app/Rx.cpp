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

// An ACK is believed only when it came alone: with more bytes behind it, it
// may be a stray 0x06 ahead of a refusal, which waiting for a packet would
// never end. A true ACK with a surplus byte looks the same and costs a
// repeated request, which the module only acknowledges.
bool Rx_AckedAlone(uint8 result) { return result == 1U && Modlink_PeekRxBufferSize() == 0U; }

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

  // A fetch request the module carried out although its answer did not reach
  // us as an ACK (lost, or a stray byte taken in its place) is followed by the
  // packet and CmdResp held high until Cmd_pin rises: a repeat that waited for
  // the line to fall would wait for ever, with a module that works. So the
  // request is not repeated while the module announces a packet, and a
  // repeat's line wait also ends on the packet.
  uint8 errorCode = WriteComm(Rx_FETCH_REGISTER, Rx_FETCH_VALUE);
  while (!Rx_AckedAlone(errorCode)) {
    if (errorCode == Regcodec_PACKET_ANNOUNCED || Regcodec_PacketAnnounced() == 1U) {
      // The packet is the last seven bytes buffered: those before it came
      // with the answers, and would shift it and cost its greeting.
      while (Modlink_PeekRxBufferSize() > Rx_PACKET_SIZE) {
        (void)Modlink_ReadRxData();
      }
      break;
    }
    errorCode = Regcodec_WriteAgain(Rx_FETCH_REGISTER, Rx_FETCH_VALUE, Rx_PACKET_MIN_BYTES);
  }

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
