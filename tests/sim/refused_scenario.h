// A scenario text the loader must refuse, and where and why.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tw/sim/scenario.h"

namespace tw::testing {

struct RefusedCase {
  const char* what;
  std::string yaml;
  int line;
  int column;
  const char* message;  // a part of the message
};

// Refused as "bad.yaml:LINE:COL: error: ..." with the message in it.
inline void expectRefused(const RefusedCase& c) {
  SCOPED_TRACE(c.what);
  try {
    (void)sim::parseScenario(c.yaml, "bad.yaml");
    ADD_FAILURE() << "accepted";
  } catch (const sim::ScenarioError& e) {
    EXPECT_EQ(e.file(), "bad.yaml");
    EXPECT_EQ(e.line(), c.line) << e.what();
    EXPECT_EQ(e.column(), c.column) << e.what();
    EXPECT_NE(e.message().find(c.message), std::string::npos) << e.what();
    const std::string prefix =
        "bad.yaml:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": error: ";
    EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0U) << e.what();
  }
}

}  // namespace tw::testing
