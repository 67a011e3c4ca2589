// Host calls failing beneath the index operations: the numbers each failure
// leaves, trees that cannot be closed, and sweeps that fail every call of a
// whole lookup in turn.
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "cbt/cbint.h"
#include "platform/bytes.h"
#include "platform/fault.h"
#include "tests/cbt/cbt_fixture.h"
#include "tests/support/index_writer.h"
#include "tests/support/test_support.h"

namespace {

using namespace cbt_test;

class CbtFaultTest : public CbtTest {
 protected:
  void SetUp() override {
    CbtTest::SetUp();
    // Three levels: a found key reads block 0, the root, an inner node and
    // a leaf.
    index_ = write_index(path_, tens(15), {512, 2, 2, KeyPlacement::from_end, false});
    descriptors_ = open_descriptors();
  }
  void TearDown() override {
    CbtTest::TearDown();
    EXPECT_EQ(descriptors_, open_descriptors());
    EXPECT_EQ(index_.bytes, read_bytes(path_));
  }
  BuiltIndex index_;
  int descriptors_ = 0;
};

TEST_F(CbtFaultTest, FailedWriteAtCloseKeepsTheTreeOpen) {
  TreeHandle* tree = open();
  arm_fault(HostCall::write, 1, EIO);
  EXPECT_EQ(-1, cbclose(tree));
  expect_codes(8, 8, 3);
  EXPECT_EQ(tree, cbtrees());
  int32_t item = 0;
  EXPECT_EQ(2, find(tree, "00040", &item));
  EXPECT_EQ(1, cbclose(tree));
}

TEST_F(CbtFaultTest, ExitDropsTreesItCannotClose) {
  std::string other = dir_ / "OTHER.MDX";
  write_index(other, tens(3));
  const struct {
    int nth;
    bool keep;
  } cases[] = {{1, false}, {2, false}, {1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nth << (c.keep ? " and later" : ""));
    open();
    open(other);
    open(other);
    arm_fault(HostCall::write, c.nth, EIO, c.keep);
    EXPECT_EQ(-1, cbexit());
    expect_codes(8, 8, 3);
    EXPECT_EQ("context: writing control record, function: cbclose\nerror putting disk block\n", report());
    EXPECT_EQ(nullptr, cbpool());
    EXPECT_EQ(nullptr, cbtrees());
    EXPECT_EQ(nullptr, lrufiles());
    EXPECT_EQ(descriptors_, open_descriptors());
    clear_faults();
  }
}

// With the first write failing, the close that fails is that of the newest
// tree: its file keeps block 0, the older one gets its changed control record.
TEST_F(CbtFaultTest, ExitClosesTheNewestTreeFirst) {
  std::string other = dir_ / "OTHER.MDX";
  Bytes changed = write_index(other, tens(3)).bytes;
  TreeHandle* older = open(other);
  TreeHandle* newer = open();
  ASSERT_NE(nullptr, older);
  ASSERT_NE(nullptr, newer);
  older->control->further[0] = 0x1234;
  newer->control->further[0] = 0x1234;
  put_i32(&changed[6], 0x1234);
  set_parity(changed.data());
  arm_fault(HostCall::write, 1, EIO);
  EXPECT_EQ(-1, cbexit());
  expect_codes(8, 8, 3);
  EXPECT_EQ(changed, read_bytes(other));
  // The newer file, unchanged, is checked when the test ends.
}

TEST_F(CbtFaultTest, FailedHandleCloseIsReported) {
  TreeHandle* tree = open();
  arm_fault(HostCall::close, 1, EIO);
  EXPECT_EQ(-1, cbclose(tree));
  EXPECT_EQ(11, cberrno);
  EXPECT_EQ(18, cbctxno);
  EXPECT_EQ(nullptr, cbtrees());  // closed all the same
  EXPECT_EQ(nullptr, cbfiles());
  open();
  arm_fault(HostCall::close, 1, EIO);
  EXPECT_EQ(-1, cbexit());
  expect_codes(11, 18, 3);
}

// The library itself never dirties a buffer; a test does, to reach the
// write-back steps.
TEST_F(CbtFaultTest, FailedWriteBackOfAChangedBuffer) {
  TreeHandle* tree = open();
  BufferedFile* file = tree->control->file;
  uint8_t* leaf = lruget(file, index_.leaves[0]);
  ASSERT_NE(nullptr, leaf);
  ASSERT_EQ(1, lruput(file, leaf, 0));
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    arm_fault(HostCall::write, 1, EIO, keep);
    EXPECT_EQ(-1, cbflush(tree));
    expect_codes(10, 49, 5);
    clear_faults();
  }
  EXPECT_EQ(1, cbflush(tree));
  EXPECT_EQ(0, cberrno);
}

TEST_F(CbtFaultTest, FlushRereadsBlockZero) {
  TreeHandle* tree = open();
  // Four lookups through other blocks push block 0 out of the four buffers.
  ASSERT_EQ(1, cbexit());
  ASSERT_EQ(1, cbinit(4, 512));
  tree = open();
  int32_t item = 0;
  for (const char* key : {"00010", "00150"}) ASSERT_EQ(2, find(tree, key, &item));
  for (PoolBuffer* b = cbpool()->lru; b; b = b->more_recent) ASSERT_NE(0, b->block);
  arm_fault(HostCall::read, 1, EIO, true);
  EXPECT_EQ(-1, cbflush(tree));
  EXPECT_EQ(6, cberrno);
  EXPECT_EQ(8, cbctxno);
}

TEST_F(CbtFaultTest, FailedPoolReleaseAtExit) {
  open();
  ASSERT_EQ(1, cbclose(cbtrees()));
  // A dirty buffer of a handle that is not open cannot be written back.
  PoolBuffer* b = cbpool()->lru;
  b->handle = 999;
  b->block = 1;
  b->block_size = 512;
  b->dirty = 1;
  EXPECT_EQ(-1, cbexit());
  expect_codes(4, 5, 2);
  EXPECT_EQ(nullptr, cbpool());
}

// Each host call of a whole lookup fails in turn: the numbers of each step.
TEST_F(CbtFaultTest, EachCallOfALookupFailsInTurn) {
  const struct {
    HostCall call;
    int nth;
    const char* key;
    bool opens;
    int found;
    int16_t error, context;
    int closed;
  } cases[] = {
      {HostCall::open, 1, "00080", false, 0, 2, 2, 0},
      {HostCall::read, 1, "00080", false, 0, 2, 2, 0},  // the block size word
      {HostCall::read, 2, "00080", false, 0, 6, 7, 0},  // block 0
      {HostCall::read, 3, "00080", true, -1, 6, 20, 1},  // root
      {HostCall::read, 4, "00080", true, -1, 6, 20, 1},  // inner node
      {HostCall::read, 5, "00080", true, -1, 6, 20, 1},  // leaf
      // 00085 lies after every pair of the leaf [00070 00080]: its right
      // sibling is read first by the item step, whose failure leaves the
      // item untouched; the key step reads it again.
      {HostCall::read, 6, "00085", true, 3, 6, 13, 1},
      {HostCall::seek, 1, "00080", false, 0, 2, 2, 0},
      {HostCall::seek, 2, "00080", false, 0, 6, 7, 0},
      {HostCall::seek, 5, "00080", true, -1, 6, 20, 1},
      {HostCall::seek, 6, "00080", true, 2, 8, 8, -1},  // writing block 0 at close
      {HostCall::write, 1, "00080", true, 2, 8, 8, -1},
      {HostCall::close, 1, "00080", true, 2, 11, 18, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "call " << int(c.call) << " nth " << c.nth << " " << c.key);
    clear_faults();
    arm_fault(c.call, c.nth, EIO);
    ASSERT_EQ(1, cbinit(0, 0));
    TreeHandle* tree = cbopen(path_.c_str(), nullptr);
    int32_t item = -4;
    if (!c.opens) {
      EXPECT_EQ(nullptr, tree);
      EXPECT_EQ(c.error, cberrno);
      EXPECT_EQ(c.context, cbctxno);
    } else {
      ASSERT_NE(nullptr, tree);
      int found = find(tree, c.key, &item);
      EXPECT_EQ(c.found, found);
      EXPECT_EQ(found == 2 ? 80 : -4, item);
      if (found != 2) {
        EXPECT_EQ(c.error, cberrno);
        EXPECT_EQ(c.context, cbctxno);
      }
      EXPECT_EQ(c.closed, cbclose(tree));
      if (c.closed == -1) {
        EXPECT_EQ(c.error, cberrno);
        EXPECT_EQ(c.context, cbctxno);
      }
    }
    EXPECT_EQ(1, faults_fired());
    // A tree left open by a failed close is closed here, the fault spent.
    EXPECT_EQ(1, cbexit());
    EXPECT_EQ(descriptors_, open_descriptors());
  }
}

// Sweeps: fail (or shorten) the nth call until no call is left to fail.
TEST_F(CbtFaultTest, SweepsOverEveryHostCall) {
  const struct {
    HostCall call;
    bool shorten;
  } sweeps[] = {{HostCall::open, false},  {HostCall::read, false}, {HostCall::seek, false},
                {HostCall::write, false}, {HostCall::close, false}, {HostCall::read, true},
                {HostCall::write, true}};
  for (const auto& s : sweeps) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << "call " << int(s.call) << (s.shorten ? " short" : "") << " nth " << nth);
      ASSERT_LT(nth, 50);
      clear_faults();
      if (s.shorten) arm_short_transfer(s.call, nth, 1);
      else arm_fault(s.call, nth, EIO);
      ASSERT_EQ(1, cbinit(0, 0));
      TreeHandle* tree = cbopen(path_.c_str(), nullptr);
      int results = 0;
      if (tree) {
        for (const char* key : {"00070", "00075", "00200", "00010"}) {
          int32_t item = 0;
          int r = find(tree, key, &item);
          ASSERT_TRUE(r == 2 || r == 3 || r == -3 || r == -1) << r;
          ++results;
        }
      }
      cbexit();
      ASSERT_EQ(nullptr, cbtrees());
      ASSERT_EQ(nullptr, lrufiles());
      ASSERT_EQ(descriptors_, open_descriptors());
      ASSERT_EQ(index_.bytes, read_bytes(path_));
      if (faults_fired() == 0) {
        EXPECT_GT(nth, 1);
        break;
      }
    }
  }
}

}  // namespace
