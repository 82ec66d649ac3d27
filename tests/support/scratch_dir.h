// A fresh scratch directory for one test, removed with everything in it when
// the test ends (a directory that cannot be made fails the test).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace tw::testing {

class ScratchDir {
 public:
  ScratchDir() : dir_(::testing::TempDir()) {}

  const std::filesystem::path& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return (path() / name).string(); }
  // Writes `text` to `name` in the directory and returns its path.
  std::string write(const std::string& name, const std::string& text) const {
    const std::string p = file(name);
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

 private:
  ::tw::testing::TempDir dir_;
};

}  // namespace tw::testing
