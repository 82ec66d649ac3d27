// The chip as the board models it, in the CMSIS System View Description
// format that Cortex-M IDE extensions read: every device model as a
// peripheral, with its windows, interrupts, registers and their fields.
#pragma once

#include <ostream>
#include <string_view>

#include "tw/board/board.h"

namespace tw::sim {

// Writes the SVD file of the chip of `board`, whose registers read as a
// board fresh from power-up reads them (their reset values). `version` is
// the release the file describes. Throws std::logic_error when a register
// or a device lacks what the format needs (a description, a short name).
void writeChipSvd(std::ostream& out, board::Board& board, std::string_view version);

}  // namespace tw::sim
