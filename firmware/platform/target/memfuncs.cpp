// The few C library routines the compiler may call on its own for block
// copies and clears. There is no C library in the image.
//
// Built with -fno-tree-loop-distribute-patterns: otherwise the compiler would
// turn these very loops back into calls to themselves.
#include "../cytypes.h"

using MemSize = decltype(sizeof(0));

extern "C" {

void* memcpy(void* dest, const void* src, MemSize count) {
  auto* d = static_cast<uint8*>(dest);
  const auto* s = static_cast<const uint8*>(src);
  for (MemSize i = 0U; i < count; ++i) {
    d[i] = s[i];
  }
  return dest;
}

void* memmove(void* dest, const void* src, MemSize count) {
  auto* d = static_cast<uint8*>(dest);
  const auto* s = static_cast<const uint8*>(src);
  if (reinterpret_cast<uintptr_t>(d) <= reinterpret_cast<uintptr_t>(s)) {
    for (MemSize i = 0U; i < count; ++i) {
      d[i] = s[i];
    }
  } else {
    for (MemSize i = count; i > 0U; --i) {
      d[i - 1U] = s[i - 1U];
    }
  }
  return dest;
}

void* memset(void* dest, int value, MemSize count) {
  auto* d = static_cast<uint8*>(dest);
  const auto byte = static_cast<uint8>(value);
  for (MemSize i = 0U; i < count; ++i) {
    d[i] = byte;
  }
  return dest;
}

int memcmp(const void* lhs, const void* rhs, MemSize count) {
  const auto* a = static_cast<const uint8*>(lhs);
  const auto* b = static_cast<const uint8*>(rhs);
  for (MemSize i = 0U; i < count; ++i) {
    if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  return 0;
}

}  // extern "C"
