// The names Tarnwick's image gives the loops and halts the emulated CPU
// reports by name.
#pragma once

#include "tw/board/emu_core.h"

namespace tw::sim {

board::FirmwareSymbols tarnwickSymbols();

// Options for running Tarnwick's image, with or without idle fast-forward.
inline board::EmuOptions tarnwickOptions(bool skip = true) {
  return board::EmuOptions{.skip = skip, .symbols = tarnwickSymbols()};
}

}  // namespace tw::sim
