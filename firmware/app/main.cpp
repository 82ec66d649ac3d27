#include "main.h"

#include "CmdControl.h"
#include "Edgeflag.h"
#include "ExIrq.h"
#include "Hostlink.h"
#include "Modlink.h"
#include "Regcodec.h"
#include "Rx.h"
#include "cyplatform.h"

extern "C" {

int main(void) {
  // Unmasked before the radio port starts, so its receive interrupt collects
  // the answers of the configuration writes.
  CyGlobalIntEnable();
  Modlink_Start();
  Hostlink_Start();
  Ini_Volatile_Reg();
  ExIrq_StartEx(&ExInterrupt);
  Flag = 0U;
  CyDelay(1U);
  for (;;) {
    uint8* inputBuffer = Rxt();
    (void)inputBuffer;
  }
}

void testCommands(void) {
  uint8 resp;
  CmdControl_Write(0U);
  resp = WriteComm(main_DIAG_REGISTER, main_DIAG_VALUE);
  CyDelay(50U);
  resp = ReadComm(main_DIAG_REGISTER);
  (void)resp;  // the echo goes out whatever the results
  for (uint8 i = 0U; i < 3U; ++i) {
    Hostlink_PutChar(recivedByte[i]);
  }
  CyDelay(1000U);
}

}  // extern "C"
