// The code numbers' texts and the two-line report.
#include <gtest/gtest.h>

#include <string>

#include "cbt/cbt.h"
#include "tests/cbt/cbt_fixture.h"

namespace {

using cbt_test::report;

// Checks the texts behind the error, context and function numbers, and the report that joins them.
// The fixture tests set the three numbers and compare what report() gives back; since the numbers
// persist between calls, SetUp zeroes them first. The table test passes its numbers as arguments
// and so needs no fixture.
class CbtReportTest : public testing::Test {
 protected:
  void SetUp() override { cberrno = cbctxno = cbfuncno = 0; }
};

TEST_F(CbtReportTest, StartsWithNothingSet) {
  EXPECT_EQ("context: no context set, function: no function set\nno error\n", report());
}

TEST_F(CbtReportTest, PrintsTheThreeTextsAndChangesNoNumber) {
  cberrno = 20;
  cbctxno = 20;
  cbfuncno = 17;
  EXPECT_EQ("context: finding leaf containing key, function: cbfind\nnode in tree is corrupted\n", report());
  EXPECT_EQ(20, cberrno);
  EXPECT_EQ(20, cbctxno);
  EXPECT_EQ(17, cbfuncno);
  // All three are out of range, above or below, so each part of the report must fall back by
  // itself.
  cberrno = 99;
  cbctxno = -7;
  cbfuncno = 27;
  EXPECT_EQ("context: Unknown cbt context number, function: Unknown cbt function number\n"
            "Unknown cbt error number\n",
            report());
}

TEST(CbtTexts, RowsAndFallbacks) {
  // The last numbers with a text are 22, 50 and 26, each tried beside its successor. Negative
  // numbers, down to the smallest int16_t, must give the fallback too and not index before a
  // table.
  const struct {
    const char* (*lookup)(int16_t);
    int16_t number;
    const char* text;
  } cases[] = {
      {cberrtext, 0, "no error"},
      {cberrtext, 2, "cannot open a btree file"},
      {cberrtext, 11, "error closing LRU buffered file"},
      {cberrtext, 13, "btree block size error"},
      {cberrtext, 22, "no mark in index"},
      {cberrtext, 23, "Unknown cbt error number"},
      {cberrtext, -1, "Unknown cbt error number"},
      {cbctxtext, 0, "no context set"},
      {cbctxtext, 2, "opening btree file for read/write"},
      {cbctxtext, 13, "getting item from leaf"},
      {cbctxtext, 42, "re-syncronizing parent and child nodes"},
      {cbctxtext, 49, "flushing btree to disk"},
      {cbctxtext, 50, "positioning to mark in index"},
      {cbctxtext, 51, "Unknown cbt context number"},
      {cbctxtext, -1, "Unknown cbt context number"},
      {cbfunctext, 0, "no function set"},
      {cbfunctext, 3, "cbclose"},
      {cbfunctext, 6, "cbopen"},
      {cbfunctext, 17, "cbfind"},
      {cbfunctext, 26, "cbblksize"},
      {cbfunctext, 27, "Unknown cbt function number"},
      {cbfunctext, -32768, "Unknown cbt function number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_STREQ(c.text, c.lookup(c.number));
  }
}

}  // namespace
