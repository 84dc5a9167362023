#pragma once
// A fresh, empty folder per test for the tests that write files: TMP/PREFIX-PID-TESTNAME, emptied
// first so that an earlier run's leftovers never leak in. Header-only: it needs GoogleTest, which
// the support library itself does not link.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel::test {

inline std::filesystem::path fresh_test_dir(std::string_view prefix) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() /
                       (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" +
                        testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

}  // namespace vantrel::test
