// Device registers by name for `monitor reg`: the board's register tables
// (names, addresses, fields), with the values a debugger's look reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::board {
class Board;
class RegisterFile;
struct Register;
}  // namespace tw::board

namespace tw::gdb {

class RegisterView {
 public:
  // A register's value as the debugger's look reads it (no side effect);
  // empty where it cannot be read.
  using Peek = std::function<std::optional<std::uint32_t>(std::uint32_t addr, unsigned bytes)>;

  // What to show: every register of some devices, or one register.
  struct Selection {
    std::vector<const board::RegisterFile*> devices;
    const board::RegisterFile* device = nullptr;  // of `reg`
    const board::Register* reg = nullptr;
  };

  // The tables of a board of its own, which never runs: every board has
  // the same.
  RegisterView();
  ~RegisterView();
  RegisterView(const RegisterView&) = delete;
  RegisterView& operator=(const RegisterView&) = delete;

  // `what` is empty (every device), a device's short name or a register's
  // name, in any case; throws std::invalid_argument for anything else.
  Selection select(std::string_view what) const;
  // One line per register of the devices, their fields decoded; or one
  // register with a line per field and what it means.
  std::string show(const Selection& selection, const Peek& peek) const;

 private:
  std::unique_ptr<board::Board> board_;
  std::vector<board::RegisterFile*> files_;
};

}  // namespace tw::gdb
