#include "cyplatform.h"

extern "C" int main(void) {
  CyGlobalIntEnable();
  for (;;) {
    CyWaitHint();
  }
}
