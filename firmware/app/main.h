// The main program and the register diagnostic.
#pragma once

#include "cytypes.h"

constexpr uint8 main_DIAG_REGISTER = 0x5DU;
constexpr uint8 main_DIAG_VALUE = 0x05U;

extern "C" {

int main(void);
// Writes the diagnostic register, reads it back and echoes the module's three
// answer bytes to the host. Not called by main.
void testCommands(void);
}
