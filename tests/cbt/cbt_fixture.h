// What the cbt tests share: counting open descriptors, lookups by string,
// the "%05d" keys of an area index, the report as text, and a fixture that
// starts every test with cleared code numbers and faults and ends it with
// nothing of the library left open.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cbt/cbint.h"
#include "platform/fault.h"
#include "tests/support/index_writer.h"
#include "tests/support/test_support.h"

namespace cbt_test {

// Windows (wine above all) gives no count of a process's handles: there the
// count is always 0, and the checks that nothing was left open hold
// trivially.
inline int open_descriptors() {
#ifdef _WIN32
  return 0;
#endif
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++count;
    closedir(d);
  }
  return count;
}

inline std::string area_key(int n) {
  char key[16];
  std::snprintf(key, sizeof key, "%05d", n);
  return key;
}

inline int find(TreeHandle* tree, const std::string& key, int32_t* item) {
  return cbfind(tree, reinterpret_cast<const uint8_t*>(key.data()), int16_t(key.size()), item);
}

// Keys 00010, 00020 ... of 10 to 10 * count, with the items base + 10,
// base + 20 ...
inline std::vector<IndexPair> tens(int count, int32_t base = 0) {
  std::vector<IndexPair> pairs;
  for (int i = 1; i <= count; ++i) pairs.push_back({area_key(10 * i), base + 10 * i});
  return pairs;
}

inline std::string report() {
  testing::internal::CaptureStdout();
  cbreport();
  return testing::internal::GetCapturedStdout();
}

inline void expect_codes(int16_t error, int16_t context, int16_t function) {
  EXPECT_EQ(error, cberrno);
  EXPECT_EQ(context, cbctxno);
  EXPECT_EQ(function, cbfuncno);
}

class CbtTest : public testing::Test {
 protected:
  void SetUp() override {
    clear_faults();
    cberrno = cbctxno = cbfuncno = 0;
    path_ = dir_ / "NUMBER.MDX";
  }
  void TearDown() override {
    clear_faults();
    if (cbpool()) cbexit();
    EXPECT_EQ(nullptr, cbtrees());
    EXPECT_EQ(nullptr, cbfiles());
    EXPECT_EQ(nullptr, lrufiles());
    EXPECT_EQ(nullptr, lrupools());
  }
  // Opens a tree that must open, on the default pool, made first when there
  // is none.
  TreeHandle* open(const std::string& path = "") {
    if (!cbpool()) {
      EXPECT_EQ(1, cbinit(0, 0));
    }
    TreeHandle* tree = cbopen((path.empty() ? path_ : path).c_str(), nullptr);
    EXPECT_NE(nullptr, tree);
    return tree;
  }
  TempDir dir_;
  std::string path_;
};

}  // namespace cbt_test
