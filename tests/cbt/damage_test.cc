// Damaged index files: hand-laid nodes that break what a lookup relies on or
// use their block to its edges, then sweeps of bit flips and truncations over
// a valid index and of node-shaped noise. Every lookup must end with 2, 3, -3
// or -1, inside its blocks, in bounded time.
#include <random>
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

constexpr int kBlock = 64;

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

// Block 0 with `root`, then the given blocks as blocks 1, 2, ...
Bytes index_of(int32_t root, const std::vector<Bytes>& blocks) {
  Bytes bytes = control_block(kBlock, root);
  bytes.resize(kBlock, 0);
  for (const Bytes& b : blocks) bytes.insert(bytes.end(), b.begin(), b.end());
  return bytes;
}

Bytes index_of(int32_t root, const std::vector<NodeSpec>& nodes) {
  std::vector<Bytes> blocks;
  for (const NodeSpec& n : nodes) blocks.push_back(node_block(n, kBlock));
  return index_of(root, blocks);
}

class CbtDamageTest : public CbtTest {
 protected:
  // Opens `bytes` on buffers of `block_size` bytes, so the end of a block is
  // the end of its allocation, and looks `key` up.
  int lookup(const Bytes& bytes, const std::string& key, int32_t* item, int block_size = kBlock) {
    write_bytes(path_, bytes);
    EXPECT_EQ(1, cbinit(4, int16_t(block_size)));
    TreeHandle* tree = cbopen(path_.c_str(), nullptr);
    EXPECT_NE(nullptr, tree);
    if (!tree) return 99;
    int result = find(tree, key, item);
    saved_error_ = cberrno;
    saved_context_ = cbctxno;
    EXPECT_EQ(1, cbexit());
    return result;
  }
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
      {"key length 32767", raw(good, 2, 18, 0x7fff), 20, 20},
      {"key offset 32767", raw(good, 2, 16, 0x7fff), 20, 20},
      {"key offset and length inside, their end not", raw(raw(good, 2, 16, 40), 2, 18, 25), 20, 20},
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

// Nodes that use their block to the last byte, and keys wherever the key
// offsets point (header and entries included): all of it lies inside the
// block, so the lookups go by the bytes found there.
TEST_F(CbtDamageTest, EntriesAndKeysAtTheEdgesOfTheBlock) {
  // A node of `count` entries whose one-byte keys are the low bytes of
  // their own items, 'A' + 2 * i + first: leaf keys A C E G I K, inner keys
  // B D F H, every child block 2.
  auto self_keyed = [](int32_t low, int count, int first) {
    Bytes b(kBlock, 0);
    int width = low == -1 ? 8 : 12;
    put_i32(&b[0], low);
    put_i16(&b[12], int16_t(count));
    for (int i = 0; i < count; ++i) {
      uint8_t* e = &b[size_t(16 + i * width)];
      put_i16(e, int16_t(16 + i * width + 4));
      put_i16(e + 2, 1);
      put_i32(e + 4, 'A' + 2 * i + first);
      if (width == 12) put_i32(e + 8, 2);
    }
    return b;
  };
  // Six leaf entries and four inner entries fill a 64-byte block exactly.
  Bytes full = index_of(1, std::vector<Bytes>{self_keyed(2, 4, 1), self_keyed(-1, 6, 0)});
  Bytes header_key = index_of(1, {leaf({{"A", 9}})});
  put_i16(&header_key[kBlock + 16], 0);  // the key is the header's first bytes: FF FF FF FF ...
  put_i16(&header_key[kBlock + 18], 16);
  Bytes last_byte = index_of(1, {leaf({{"A", 9}})});
  ASSERT_EQ(63, get_i16(&last_byte[kBlock + 16]));
  Bytes past_last = last_byte;
  put_i16(&past_last[kBlock + 16], 64);  // an empty key right behind the block
  put_i16(&past_last[kBlock + 18], 0);
  const struct {
    const char* name;
    Bytes bytes;
    const char* key;
    int result;
    int32_t item;
  } cases[] = {
      {"full inner node, full leaf", full, "E", 2, 'E'},
      {"full inner node, full leaf, between keys", full, "Cz", 3, 'E'},
      {"full inner node, full leaf, after every key", full, "L", -3, -5},
      {"key in the header", header_key, "A", 3, 9},
      {"key in the last byte", last_byte, "A", 2, 9},
      {"empty key behind the last byte", past_last, "A", -3, -5},
      {"root 0 with nodes behind it", index_of(0, {leaf({{"A", 9}})}), "A", -3, -5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t item = -5;
    EXPECT_EQ(c.result, lookup(c.bytes, c.key, &item));
    EXPECT_EQ(c.item, item);
    EXPECT_EQ(0, saved_error_);
  }
}

// The right sibling is read only by the item and key steps; a link back to
// a node of the descent is a damaged tree.
TEST_F(CbtDamageTest, BrokenRightSiblings) {
  auto count = [](Bytes bytes, int block, int16_t value) {
    put_i16(&bytes[size_t(block * kBlock + 12)], value);
    return bytes;
  };
  const NodeSpec first = leaf({{"A", 1}}, 2);
  const struct {
    const char* name;
    Bytes bytes;
    int result;
    int16_t error, context;
    int32_t item;
  } cases[] = {
      {"an inner node", index_of(1, {first, inner(1, {{"Z", 1}}, {1})}), -1, 20, 13, -5},
      {"a leaf whose count is too large", count(index_of(1, {first, leaf({{"Z", 1}})}), 2, 20), -1, 20, 13, -5},
      {"an empty leaf", index_of(1, {first, leaf({})}), 3, 16, 19, -5},
      {"beyond the end of the file", index_of(1, {leaf({{"A", 1}}, 30)}), 3, 6, 19, -5},
      {"the leaf itself", index_of(1, {leaf({{"A", 1}}, 1)}), -1, 20, 20, -5},
      {"the root above the leaf", index_of(1, {inner(2), leaf({{"A", 1}}, 1)}), -1, 20, 20, -5},
      // A link to another leaf is followed once, whatever that leaf holds.
      {"an earlier leaf", index_of(1, {inner(2, {{"M", 5}}, {3}), leaf({{"A", 1}}, 3), leaf({{"M", 5}}, 2)}), 3, 0,
       0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t item = -5;
    EXPECT_EQ(c.result, lookup(c.bytes, "Z", &item));
    EXPECT_EQ(c.error, saved_error_);
    EXPECT_EQ(c.context, saved_context_);
    EXPECT_EQ(c.item, item);
  }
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
  for (int n = 0; n <= 130; n += 5) keys.push_back(area_key(n));
  return keys;
}

std::vector<IndexPair> sweep_pairs() {
  std::vector<IndexPair> pairs = tens(12);
  pairs.push_back({"00050", 3});  // a repeated key
  return pairs;
}

// One case per index shape, so that the three sweeps run side by side.
class CbtBitFlipTest : public CbtDamageTest, public testing::WithParamInterface<IndexShape> {};

TEST_P(CbtBitFlipTest, EveryBitFlipEndsEveryLookup) {
  const IndexShape shape = GetParam();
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

INSTANTIATE_TEST_SUITE_P(Shapes, CbtBitFlipTest,
                         testing::Values(IndexShape{kBlock, 2, 2, KeyPlacement::shuffled, true},
                                         IndexShape{128, 4, 6, KeyPlacement::packed, false},
                                         IndexShape{256, 20, 2, KeyPlacement::from_end, false}));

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

// Seeded noise shaped like nodes on blocks of 26 to 85 bytes, on buffers of
// exactly the block size: links to the blocks around, key counts at and
// next to the limit, key offsets anywhere in the block (the header too),
// short keys, files cut inside a block.
TEST_F(CbtDamageTest, NodeShapedNoiseOnSmallBlocks) {
  std::mt19937 random(7);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  for (int round = 0; round < 3000; ++round) {
    int size = 26 + pick(60);
    int nodes = 1 + pick(6);
    SCOPED_TRACE(testing::Message() << "round " << round << ", block size " << size);
    Bytes bytes = control_block(size, pick(nodes + 1));
    bytes.resize(size_t(size), 0);
    for (int n = 1; n <= nodes; ++n) {
      Bytes block(size_t(size), 0);
      for (uint8_t& x : block) x = uint8_t(pick(4) == 0 ? random() : unsigned(pick(size)));
      bool is_leaf = pick(2) == 0;
      int width = is_leaf ? 8 : 12, limit = (size - 16) / width;
      put_i32(&block[0], is_leaf ? -1 : pick(nodes + 2) - 1);
      put_i32(&block[8], pick(nodes + 2) - 1);
      put_i16(&block[12], int16_t(limit + pick(3) - 1));
      for (int e = 0; e < limit; ++e) {
        uint8_t* entry = &block[size_t(16 + e * width)];
        put_i16(entry, int16_t(pick(size + 2) - 1));
        put_i16(entry + 2, int16_t(pick(8) - 1));
        if (!is_leaf) put_i32(entry + 8, pick(nodes + 2) - 1);
      }
      bytes.insert(bytes.end(), block.begin(), block.end());
    }
    if (pick(4) == 0) bytes.resize(bytes.size() - size_t(pick(size)));
    std::vector<std::string> keys;
    for (int k = 0; k < 4; ++k) {
      std::string key(size_t(pick(4)), '\0');
      for (char& ch : key) ch = char(pick(256));
      keys.push_back(key);
    }
    sweep_lookups(path_, bytes, size, keys);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
