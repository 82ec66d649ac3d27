// A GTKWave save file beside a value change dump: it opens the dump with
// every signal shown, grouped, and zoomed to fit the whole run.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "tw/board/time.h"

namespace tw::sim {

// `vcdPath` is written as given (make it absolute to open from anywhere);
// `end` is the dump's last time in its own units; `irqs`: the dump has the
// interrupt wires too.
void writeGtkwSave(std::ostream& out, const std::string& vcdPath, std::uint64_t end, bool irqs = false);

// The save file's name for a dump: run.vcd gives run.gtkw.
std::string gtkwPathFor(const std::string& vcdPath);

}  // namespace tw::sim
