// Firmware functions and globals of the host build, reached through the
// declaration in the firmware's own header: the name is the identifier the
// header declares and the type is the one it declares it with. A misspelt
// name, or a call or a use that does not fit the declaration, fails to
// compile instead of failing at run time or, worse, not failing at all.
//
//   TW_FW(rig, CyDelay)(60);                        // void (*)(uint32)
//   const uint8 f = TW_FW_VAR(rig, Flag);           // volatile uint8&
//   TW_FW_VAR(rig, recivedByte)[2];                 // uint8 (&)[6]
//   const FwFunction<void(uint8)> f = TW_FW_FUNCTION(Modlink_SendBreak);
//   image.symbol(TW_FW_NAME(Hostlink_txBuffer));     // "Hostlink_txBuffer"
//
// The test includes the firmware header that declares what it reaches.
#pragma once

#include <type_traits>

#include "tw/board/host_core.h"

namespace tw::board::testing {

// A firmware function by its declaration, before any copy of the library is
// loaded: tables of cases hold these, and each run resolves them in its own.
template <class Decl>
struct FwFunction {
  static_assert(std::is_function_v<Decl>, "a firmware function");
  const char* name;
  Decl* in(const HostFirmware& fw) const { return fw.fn<Decl>(name); }
};

// A firmware global by its declaration; an array keeps its extent.
template <class Decl>
struct FwGlobal {
  static_assert(!std::is_function_v<Decl>, "a firmware global");
  const char* name;
  Decl& in(const HostFirmware& fw) const { return fw.var<Decl>(name); }
};

}  // namespace tw::board::testing

// Macros, because the name is needed both as an identifier, to take the
// declaration, and as a string, to find the symbol.
#define TW_FW_FUNCTION(name) (::tw::board::testing::FwFunction<decltype(::name)>{#name})
#define TW_FW_GLOBAL(name) (::tw::board::testing::FwGlobal<decltype(::name)>{#name})
// The function or global in the copy of the firmware that `rig` (anything
// with a HostFirmware member `fw`) loaded.
#define TW_FW(rig, name) TW_FW_FUNCTION(name).in((rig).fw)
#define TW_FW_VAR(rig, name) TW_FW_GLOBAL(name).in((rig).fw)
// Only the name, checked against the declaration: for a look-up in the
// image's own symbol table.
#define TW_FW_NAME(name) (static_cast<void>(static_cast<decltype(&::name)>(nullptr)), #name)
