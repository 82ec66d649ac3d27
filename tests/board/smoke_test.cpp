/*
 * Builds one default board and checks that its clock starts at cycle zero.
 */
#include <gtest/gtest.h>

#include "tw/board/host_core.h"

using namespace tw::board;

TEST(Smoke, BoardBuilds) {
  Board board;
  EXPECT_EQ(board.now(), 0U);
}
