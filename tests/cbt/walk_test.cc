// The walk over every pair of an index: all pairs in key order over trees of
// every depth and key placement, nothing written, and damaged trees that end
// the walk with the codes of a lookup instead of looping or reading outside
// a block.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cbt/cbint.h"
#include "platform/bytes.h"
#include "tests/cbt/cbt_fixture.h"
#include "tests/support/index_writer.h"
#include "tests/support/test_support.h"

namespace {

using namespace cbt_test;

int collect(const uint8_t* key, int16_t length, int32_t item, void* context) {
  static_cast<std::vector<IndexPair>*>(context)->push_back({std::string(key, key + length), item});
  return 0;
}

int stop_at_second(const uint8_t*, int16_t, int32_t, void* context) { return ++*static_cast<int*>(context) == 2; }

class CbtWalkTest : public CbtTest {
 protected:
  // Walks the index at path_: the walk's result and the pairs it handed out.
  int walk(std::vector<IndexPair>* pairs) {
    TreeHandle* tree = open();
    if (!tree) return 99;
    int result = cbwalk(tree, collect, pairs);
    saved_ = {cberrno, cbctxno, cbfuncno};
    EXPECT_EQ(1, cbexit());
    return result;
  }
  struct Codes {
    int16_t error, context, function;
  } saved_{};
};

bool same_pairs(const std::vector<IndexPair>& a, const std::vector<IndexPair>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].key != b[i].key || a[i].item != b[i].item) return false;
  return true;
}

TEST_F(CbtWalkTest, EveryPairInKeyOrderWhateverTheShape) {
  const struct {
    int pairs;
    IndexShape shape;
  } cases[] = {
      {0, {}},                                           // root 0
      {3, {}},                                           // the root a leaf
      {40, {512, 4, 3, KeyPlacement::shuffled, false}},  // four levels
      {40, {512, 2, 2, KeyPlacement::packed, true}},     // leaves in falling blocks
      {300, {128, 3, 2, KeyPlacement::from_end, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pairs);
    std::vector<IndexPair> pairs = tens(c.pairs, 1000);
    // A key twice, with other items: both are handed out, by item.
    if (c.pairs > 0) pairs.push_back({area_key(10), 5});
    BuiltIndex index = write_index(path_, pairs, c.shape);
    const Bytes before = read_bytes(path_);
    std::vector<IndexPair> walked;
    EXPECT_EQ(1, walk(&walked));
    EXPECT_TRUE(same_pairs(index.pairs, walked)) << walked.size();
    EXPECT_EQ(before, read_bytes(path_));
    EXPECT_EQ(0, saved_.error);
    EXPECT_EQ(c.pairs > 0 ? kFuncNext : kFuncHead, saved_.function);
  }
}

TEST_F(CbtWalkTest, TheVisitorStopsTheWalk) {
  write_index(path_, tens(20), IndexShape{512, 3, 2});
  TreeHandle* tree = open();
  int seen = 0;
  EXPECT_EQ(0, cbwalk(tree, stop_at_second, &seen));
  EXPECT_EQ(2, seen);
}

TEST_F(CbtWalkTest, ADamagedTreeEndsTheWalkAsALookup) {
  const BuiltIndex good = build_index(tens(30), IndexShape{512, 3, 2});
  ASSERT_GE(good.leaves.size(), 4u);
  ASSERT_GE(good.levels, 3);
  auto with = [&](auto change) {
    BuiltIndex index = good;
    change(index);
    return index.bytes;
  };
  const int32_t first_leaf = good.leaves.front(), last_leaf = good.leaves.back(), root = good.root;
  const struct {
    const char* name;
    Bytes bytes;
    int16_t error, context, function;
  } cases[] = {
      {"the last leaf leads back to the first", with([&](BuiltIndex& i) { put_i32(block_at(i, last_leaf) + 8, first_leaf); }),
       kErrNodeCorrupt, kCtxNextKey, kFuncNext},
      {"a leaf leads to itself", with([&](BuiltIndex& i) { put_i32(block_at(i, first_leaf) + 8, first_leaf); }),
       kErrNodeCorrupt, kCtxNextKey, kFuncNext},
      {"a leaf leads up to the root", with([&](BuiltIndex& i) { put_i32(block_at(i, last_leaf) + 8, root); }),
       kErrNodeCorrupt, kCtxNextKey, kFuncNext},
      {"a leaf's count past its block", with([&](BuiltIndex& i) { put_i16(block_at(i, good.leaves[2]) + 12, 200); }),
       kErrNodeCorrupt, kCtxNextKey, kFuncNext},
      {"a key past its block", with([&](BuiltIndex& i) { put_i16(block_at(i, good.leaves[1]) + 16, 510); }),
       kErrNodeCorrupt, kCtxNextKey, kFuncNext},
      {"a leaf beyond the end of the file", with([&](BuiltIndex& i) { put_i32(block_at(i, good.leaves[1]) + 8, 400); }),
       kErrGetBlock, kCtxNextKey, kFuncNext},
      {"a low path that loops", with([&](BuiltIndex& i) { put_i32(block_at(i, root), root); }), kErrNodeCorrupt,
       kCtxLowPathLeaf, kFuncHead},
      {"an inner node's count past its block", with([&](BuiltIndex& i) { put_i16(block_at(i, root) + 12, -1); }),
       kErrNodeCorrupt, kCtxLowPathLeaf, kFuncHead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(path_, c.bytes);
    std::vector<IndexPair> walked;
    EXPECT_EQ(-1, walk(&walked));
    EXPECT_EQ(c.error, saved_.error);
    EXPECT_EQ(c.context, saved_.context);
    EXPECT_EQ(c.function, saved_.function);
  }
}

// Noise in every node: the walk ends, with 1 or -1, in bounded time and
// inside its blocks (the sanitizer build checks the reads).
TEST_F(CbtWalkTest, NoiseInTheNodesEndsTheWalk) {
  const BuiltIndex good = build_index(tens(30), IndexShape{512, 3, 2});
  std::mt19937 random(7);
  for (int trial = 0; trial < 200; ++trial) {
    BuiltIndex index = good;
    for (int flips = 0; flips < 4; ++flips) {
      size_t at = 512 + random() % (index.bytes.size() - 512);
      index.bytes[at] = uint8_t(random());
    }
    write_bytes(path_, index.bytes);
    std::vector<IndexPair> walked;
    int result = walk(&walked);
    EXPECT_TRUE(result == 1 || result == -1) << trial;
    EXPECT_LE(walked.size(), 30u * 170) << trial;
  }
}

}  // namespace
