// Build step: writes the SVD file of the chip as the board models it.
//   chip-svd OUT VERSION
#include <exception>
#include <fstream>
#include <iostream>

#include "tw/board/board.h"
#include "tw/sim/svd.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: chip-svd OUT VERSION\n";
    return 2;
  }
  try {
    tw::board::Board board;
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    tw::sim::writeChipSvd(out, board, argv[2]);
    out.close();
    if (!out) {
      std::cerr << "chip-svd: cannot write " << argv[1] << '\n';
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "chip-svd: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
