// Damaged index files: hand-laid nodes that break what a lookup relies on,
// then sweeps of bit flips and truncations over a valid index. Every lookup
// must end with 2, 3, -3 or -1, inside its blocks, in bounded time.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "cbt/cbint.h"
#include "platform/bytes.h"
#include "platform/fault.h"
#include "tests/support/index_writer.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kBlock = 64;

int find(TreeHandle* tree, const std::string& key, int32_t* item) {
  return cbfind(tree, reinterpret_cast<const uint8_t*>(key.data()), int16_t(key.size()), item);
}

NodeSpec leaf(std::vector<IndexPair> entries, int32_t right = 0) {
  NodeSpec n;
  n.entries = std::move(entries);
  n.right = right;
  return n;
}

NodeSpec inner(int32_t low, std::vector<IndexPair> entries = {}, std::vector<int32_t> children = {}) {
  NodeSpec n;
  n.low = low;
  n.entries = std::move(entries);
  n.children = std::move(children);
  return n;
}

// Block 0 with `root`, then the given nodes as blocks 1, 2, ...
Bytes index_of(int32_t root, const std::vector<NodeSpec>& nodes) {
  Bytes bytes = control_block(kBlock, root);
  bytes.resize(kBlock, 0);
  for (const NodeSpec& n : nodes) {
    Bytes b = node_block(n, kBlock);
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  return bytes;
}

class CbtDamageTest : public testing::Test {
 protected:
  void SetUp() override {
    clear_faults();
    cberrno = cbctxno = cbfuncno = 0;
    path_ = dir_ / "NUMBER.MDX";
  }
  void TearDown() override {
    if (cbpool()) cbexit();
  }
  // Opens `bytes` on 64-byte buffers, so the end of a block is the end of
  // its allocation, and looks `key` up.
  int lookup(const Bytes& bytes, const std::string& key, int32_t* item) {
    write_bytes(path_, bytes);
    EXPECT_EQ(1, cbinit(4, kBlock));
    TreeHandle* tree = cbopen(path_.c_str(), nullptr);
    EXPECT_NE(nullptr, tree);
    if (!tree) return 99;
    int result = find(tree, key, item);
    saved_error_ = cberrno;
    saved_context_ = cbctxno;
    EXPECT_EQ(1, cbexit());
    return result;
  }
  TempDir dir_;
  std::string path_;
  int16_t saved_error_ = 0, saved_context_ = 0;
};

TEST_F(CbtDamageTest, BrokenNodesOnTheWayDown) {
  auto raw = [](Bytes bytes, int block, int at, int16_t value) {
    put_i16(&bytes[size_t(block * kBlock + at)], value);
    return bytes;
  };
  Bytes good = index_of(1, {inner(2, {{"M", 5}}, {3}), leaf({{"A", 1}, {"B", 2}}, 3), leaf({{"M", 5}})});
  const struct {
    const char* name;
    Bytes bytes;
    int16_t error, context;
  } cases[] = {
      {"root links to itself", index_of(1, {inner(1)}), 20, 20},
      {"two nodes in a cycle", index_of(1, {inner(2), inner(1)}), 20, 20},
      {"low path 0", index_of(1, {inner(0)}), 20, 20},
      {"low path negative", index_of(1, {inner(-7)}), 20, 20},
      {"child 0", index_of(1, {inner(2, {{"A", 0}}, {0}), leaf({{"A", 1}})}), 20, 20},
      {"negative right sibling", index_of(1, {leaf({{"A", 1}}, -2)}), 20, 20},
      {"key count negative", raw(good, 2, 12, -1), 20, 20},
      {"key count too large for a leaf", raw(good, 2, 12, 7), 20, 20},
      {"key count too large for an inner node", raw(good, 1, 12, 5), 20, 20},
      {"key offset past the block", raw(good, 2, 16, kBlock), 20, 20},
      {"key offset negative", raw(good, 2, 16, -1), 20, 20},
      {"key length past the block", raw(good, 2, 18, 2), 20, 20},
      {"key length negative", raw(good, 2, 18, -1), 20, 20},
      {"root past the end", index_of(9, {leaf({{"A", 1}})}), 6, 20},
      {"root negative", index_of(-1, {leaf({{"A", 1}})}), 6, 20},
      {"child past the end", index_of(1, {inner(40)}), 6, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t item = -5;
    EXPECT_EQ(-1, lookup(c.bytes, "A", &item));
    EXPECT_EQ(-5, item);
    EXPECT_EQ(c.error, saved_error_);
    EXPECT_EQ(c.context, saved_context_);
  }
  int32_t item = 0;
  EXPECT_EQ(2, lookup(good, "A", &item));
  EXPECT_EQ(1, item);
}

TEST_F(CbtDamageTest, DescentStopsAfterSixtyFourLevels) {
  for (int levels : {63, 64, 65, 80}) {
    SCOPED_TRACE(levels);
    std::vector<NodeSpec> nodes;
    for (int k = 1; k < levels; ++k) nodes.push_back(inner(k + 1));
    nodes.push_back(leaf({{"A", 77}}));
    int32_t item = 0;
    int result = lookup(index_of(1, nodes), "A", &item);
    if (levels <= kMaxDepth) {
      EXPECT_EQ(2, result);
      EXPECT_EQ(77, item);
    } else {
      EXPECT_EQ(-1, result);
      EXPECT_EQ(20, saved_error_);
      EXPECT_EQ(20, saved_context_);
    }
  }
}

// The right sibling is read only by the item and key steps.
TEST_F(CbtDamageTest, BrokenRightSiblings) {
  const struct {
    const char* name;
    NodeSpec sibling;
    int16_t count;  // stored over the sibling's key count when not -1
    int result;
    int16_t error, context;
  } cases[] = {
      {"an inner node", inner(1, {{"Z", 1}}, {1}), -1, -1, 20, 13},
      {"a leaf whose count is too large", leaf({{"Z", 1}}), 20, -1, 20, 13},
      {"an empty leaf", leaf({}), -1, 3, 16, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = index_of(1, {leaf({{"A", 1}}, 2), c.sibling});
    if (c.count != -1) put_i16(&bytes[2 * kBlock + 12], c.count);
    int32_t item = -5;
    EXPECT_EQ(c.result, lookup(bytes, "B", &item));
    EXPECT_EQ(c.error, saved_error_);
    EXPECT_EQ(c.context, saved_context_);
    EXPECT_EQ(-5, item);
  }
  // A sibling beyond the end of the file cannot be read by either step.
  int32_t item = -5;
  EXPECT_EQ(3, lookup(index_of(1, {leaf({{"A", 1}}, 30)}), "B", &item));
  EXPECT_EQ(6, saved_error_);
  EXPECT_EQ(19, saved_context_);
  EXPECT_EQ(-5, item);
}

// Every result of every lookup on a damaged file.
void sweep_lookups(const std::string& path, const Bytes& bytes, int block_size,
                   const std::vector<std::string>& keys) {
  write_bytes(path, bytes);
  ASSERT_EQ(1, cbinit(4, int16_t(block_size)));
  TreeHandle* tree = cbopen(path.c_str(), nullptr);
  if (tree) {
    for (const std::string& key : keys) {
      int32_t item = 0;
      int result = find(tree, key, &item);
      ASSERT_TRUE(result == 2 || result == 3 || result == -3 || result == -1) << result;
    }
  } else {
    ASSERT_TRUE(cberrno == 2 || cberrno == 6 || cberrno == 12 || cberrno == 13) << cberrno;
  }
  cbexit();
  ASSERT_EQ(nullptr, cbtrees());
  ASSERT_EQ(nullptr, cbfiles());
  ASSERT_EQ(nullptr, lrufiles());
  ASSERT_EQ(nullptr, lrupools());
  // Closing rewrites block 0 as read: the file never changes.
  ASSERT_EQ(bytes, read_bytes(path));
}

std::vector<std::string> sweep_keys() {
  std::vector<std::string> keys;
  char key[16];
  for (int n = 0; n <= 130; n += 5) {
    std::snprintf(key, sizeof key, "%05d", n);
    keys.push_back(key);
  }
  return keys;
}

std::vector<IndexPair> sweep_pairs() {
  std::vector<IndexPair> pairs;
  char key[16];
  for (int n = 10; n <= 120; n += 10) {
    std::snprintf(key, sizeof key, "%05d", n);
    pairs.push_back({key, n});
  }
  pairs.push_back({"00050", 3});  // a repeated key
  return pairs;
}

TEST_F(CbtDamageTest, EveryBitFlipEndsEveryLookup) {
  for (IndexShape shape : {IndexShape{kBlock, 2, 2, KeyPlacement::shuffled, true},
                           IndexShape{128, 4, 6, KeyPlacement::packed, false},
                           IndexShape{256, 20, 2, KeyPlacement::from_end, false}}) {
    BuiltIndex index = build_index(sweep_pairs(), shape);
    SCOPED_TRACE(testing::Message() << index.levels << " levels");
    std::vector<std::string> keys = sweep_keys();
    for (size_t at = 0; at < index.bytes.size(); ++at) {
      for (int bit = 0; bit < 8; ++bit) {
        Bytes bytes = index.bytes;
        bytes[at] ^= uint8_t(1 << bit);
        SCOPED_TRACE(testing::Message() << "byte " << at << " bit " << bit);
        sweep_lookups(path_, bytes, shape.block_size, keys);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST_F(CbtDamageTest, EveryTruncationEndsEveryLookup) {
  BuiltIndex index = build_index(sweep_pairs(), {kBlock, 2, 2, KeyPlacement::from_end, false});
  ASSERT_EQ(3, index.levels);
  std::vector<std::string> keys = sweep_keys();
  for (size_t length = 0; length < index.bytes.size(); ++length) {
    SCOPED_TRACE(length);
    sweep_lookups(path_, Bytes(index.bytes.begin(), index.bytes.begin() + long(length)), kBlock, keys);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
