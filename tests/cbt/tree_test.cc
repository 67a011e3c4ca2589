// The index operations on files built by the test writer: the pool, opening
// and sharing files, the control record, lookups on trees of one to three
// levels, flushing and closing.
#include <cerrno>
#include <cstdio>
#include <cstring>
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

int count_buffers(const BufferPool* pool) {
  int n = 0;
  for (PoolBuffer* b = pool->lru; b; b = b->more_recent) ++n;
  return n;
}

class CbtTreeTest : public CbtTest {
 protected:
  // Pairs "%05d" of 10, 20, ... with items 1000 + the number.
  static std::vector<IndexPair> tens(int count) { return cbt_test::tens(count, 1000); }
};

// Looks up every multiple of 5 from 5 to 10 * count + 5 in a tree of
// tens(count): stored keys give 2 and their item, keys in between 3 and the
// next key's item, the key after the last -3 with the item untouched.
void expect_tens_found(TreeHandle* tree, int count) {
  int last = 10 * count;
  for (int n = 5; n <= last + 5; n += 5) {
    SCOPED_TRACE(n);
    int32_t item = -7;
    int result = find(tree, area_key(n), &item);
    EXPECT_EQ(n > last ? -3 : n % 10 == 0 ? 2 : 3, result);
    EXPECT_EQ(n > last ? -7 : 1000 + n + n % 10, item);
    if (n > last) {
      EXPECT_EQ(-3, tree->status);
    }
  }
}

TEST_F(CbtTreeTest, InitNormalisesItsArguments) {
  const struct {
    int16_t buffers, size;
    int count, buffer_size;
  } cases[] = {{0, 0, 5, 512}, {2, 20, 4, 512}, {6, 1024, 6, 1024}, {-3, -1, 4, 512},
               {4, 25, 4, 512}, {4, 26, 4, 26}, {3, 0, 4, 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.buffers << ", " << c.size);
    cberrno = 7;
    cbctxno = 9;
    ASSERT_EQ(1, cbinit(c.buffers, c.size));
    expect_codes(7, 9, 1);  // success touches neither number
    ASSERT_NE(nullptr, cbpool());
    EXPECT_EQ(c.count, count_buffers(cbpool()));
    EXPECT_EQ(c.buffer_size, cbpool()->buffer_size);
    EXPECT_EQ(c.count, cbpoolbuffers());
    EXPECT_EQ(c.buffer_size, cbpoolsize());
    ASSERT_EQ(1, cbexit());
    EXPECT_EQ(nullptr, cbpool());
    EXPECT_EQ(0, cbpoolbuffers());
    EXPECT_EQ(0, cbpoolsize());
  }
}

TEST_F(CbtTreeTest, SecondInitFailsAndKeepsThePool) {
  ASSERT_EQ(1, cbinit(6, 0));
  BufferPool* first = cbpool();
  EXPECT_EQ(-1, cbinit(0, 0));
  expect_codes(4, 4, 1);
  EXPECT_EQ(first, cbpool());
  EXPECT_EQ(6, count_buffers(first));
  testing::internal::CaptureStdout();
  cbreport();
  EXPECT_EQ("context: allocating buffer pool, function: cbinit\nbuffer pool error\n",
            testing::internal::GetCapturedStdout());
}

TEST_F(CbtTreeTest, OpenBeforeInitAndExitWithoutPool) {
  write_index(path_, tens(3));
  EXPECT_EQ(nullptr, cbopen(path_.c_str(), nullptr));
  expect_codes(3, 2, 6);
  testing::internal::CaptureStdout();
  cbreport();
  EXPECT_EQ("context: opening btree file for read/write, function: cbopen\nno buffer pool\n",
            testing::internal::GetCapturedStdout());
  EXPECT_EQ(-1, cbexit());
  expect_codes(3, 3, 2);
}

// Every way a file fails to open, with the numbers it leaves; nothing stays
// open afterwards.
TEST_F(CbtTreeTest, OpenFailures) {
  auto with_size = [](int size, size_t length) {
    Bytes bytes = control_block(512, 0);
    bytes.resize(length, 0);
    put_i16(bytes.data(), size);
    set_parity(bytes.data());
    return bytes;
  };
  Bytes bad_parity = control_block(512, 0);
  bad_parity[24] ^= 1;
  const struct {
    const char* name;
    Bytes bytes;
    bool make;
    int16_t error, context;
  } cases[] = {
      {"missing", {}, false, 2, 2},
      {"empty", {}, true, 2, 2},
      {"one byte", {0x00}, true, 2, 2},
      {"block size 1024", with_size(1024, 1024), true, 13, 2},
      {"block size 0", with_size(0, 512), true, 13, 2},
      {"block size -512", with_size(-512, 512), true, 13, 2},
      {"block size 20", with_size(20, 512), true, 13, 2},
      {"two bytes", {0x00, 0x02}, true, 6, 7},
      {"short block 0", with_size(512, 511), true, 6, 7},
      {"parity", bad_parity, true, 12, 7},
  };
  ASSERT_EQ(1, cbinit(0, 0));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(path_.c_str());
    if (c.make) write_bytes(path_, c.bytes);
    int before = open_descriptors();
    EXPECT_EQ(nullptr, cbopen(path_.c_str(), nullptr));
    expect_codes(c.error, c.context, 6);
    EXPECT_EQ(before, open_descriptors());
    EXPECT_EQ(nullptr, cbtrees());
    EXPECT_EQ(nullptr, cbfiles());
    EXPECT_EQ(nullptr, lrufiles());
  }
  EXPECT_EQ(nullptr, cbopen(dir_.path().c_str(), nullptr));  // a directory
  expect_codes(2, 2, 6);
  EXPECT_EQ(nullptr, cbopen(nullptr, nullptr));
  expect_codes(2, 2, 6);
}

TEST_F(CbtTreeTest, ParityCoversBytesTwoToTwentyFive) {
  EXPECT_EQ(0x0201, cbparity(control_block(512, 1).data(), 12));
  EXPECT_EQ(0, cbparity(nullptr, 0));
  BuiltIndex index = build_index(tens(3));
  ASSERT_EQ(1, cbinit(0, 0));
  for (int at = 2; at < 40; ++at) {
    SCOPED_TRACE(at);
    Bytes bytes = index.bytes;
    bytes[size_t(at)] ^= 0x40;
    write_bytes(path_, bytes);
    TreeHandle* tree = cbopen(path_.c_str(), nullptr);
    if (at < 26) {
      EXPECT_EQ(nullptr, tree);
      expect_codes(12, 7, 6);
    } else {
      ASSERT_NE(nullptr, tree);
      EXPECT_EQ(1, cbclose(tree));
      EXPECT_EQ(bytes, read_bytes(path_));
    }
  }
}

TEST_F(CbtTreeTest, CloseWritesBlockZeroBackUnchanged) {
  const int32_t further[4] = {0x11223344, -5, 7, 0x7fffffff};
  for (int16_t root : {int16_t(0), int16_t(1)}) {
    SCOPED_TRACE(root);
    Bytes bytes = build_index(tens(3)).bytes;
    Bytes control = control_block(512, root, further, int16_t(0xBEEF));
    std::copy(control.begin(), control.begin() + 26, bytes.begin());
    for (int i = 26; i < 512; ++i) bytes[size_t(i)] = uint8_t(i * 7);
    write_bytes(path_, bytes);
    TreeHandle* tree = open();
    ASSERT_NE(nullptr, tree);
    EXPECT_EQ(root, tree->control->root);
    EXPECT_EQ(further[0], tree->control->further[0]);
    EXPECT_EQ(int16_t(0xBEEF), tree->control->further_half);
    int32_t item = -9;
    find(tree, "00020", &item);
    EXPECT_EQ(1, cbflush(tree));
    expect_codes(0, 0, 5);
    EXPECT_EQ(1, cbclose(tree));
    expect_codes(0, 0, 3);
    EXPECT_EQ(bytes, read_bytes(path_));
    ASSERT_EQ(1, cbexit());
  }
}

TEST_F(CbtTreeTest, TreesShareAFileOnlyUnderTheSamePath) {
  write_index(path_, tens(5));
  TreeHandle* first = open();
  // The second tree neither opens the file again nor reads block 0 again.
  arm_fault(HostCall::open, 1, ENOENT, true);
  arm_fault(HostCall::read, 1, EIO, true);
  TreeHandle* second = open();
  EXPECT_EQ(0, faults_fired());
  clear_faults();
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->control, second->control);
  EXPECT_EQ(2, first->control->references);
  EXPECT_EQ(cbtrees(), second);  // newest first
  ASSERT_EQ(1, cbclose(first));
  int32_t item = 0;
  EXPECT_EQ(2, find(second, "00030", &item));
  EXPECT_EQ(1030, item);
  EXPECT_NE(nullptr, cbfiles());
  ASSERT_EQ(1, cbclose(second));
  EXPECT_EQ(nullptr, cbfiles());
  EXPECT_EQ(nullptr, lrufiles());

  // Another spelling of the same file is another open file.
  std::string upper = dir_.path() + "/number.mdx";
  TreeHandle* a = open();
  TreeHandle* b = cbopen(upper.c_str(), nullptr);
  ASSERT_NE(nullptr, b);
  EXPECT_NE(a->control, b->control);
  EXPECT_EQ(1, a->control->references);
  EXPECT_EQ(1, b->control->references);
}

TEST_F(CbtTreeTest, NewTreesStartUnpositionedAndEachHasItsComparator) {
  write_index(path_, {{"ABC", 1}, {"XYZ", 2}});
  TreeHandle* tree = open();
  ASSERT_NE(nullptr, tree);
  EXPECT_EQ(-2, tree->status);
  EXPECT_EQ(-1, tree->block);
  EXPECT_EQ(-1, tree->index);
  EXPECT_EQ(-1, tree->mark_status);
  EXPECT_EQ(cbdefaultcmp, tree->comparator);
  int32_t item = 0;
  EXPECT_EQ(2, find(tree, "abc", &item));  // the default ignores letter case
  EXPECT_EQ(1, item);
  EXPECT_EQ(1, tree->status);
  EXPECT_EQ(0, tree->index);
  // A bytewise comparator on the same file: "abc" orders after both keys.
  auto bytewise = [](const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
    int r = std::memcmp(a, b, size_t(la < lb ? la : lb));
    if (r != 0) return r < 0 ? -1 : 1;
    return la == lb ? 0 : la < lb ? -1 : 1;
  };
  TreeHandle* strict = cbopen(path_.c_str(), bytewise);
  ASSERT_NE(nullptr, strict);
  item = 0;
  EXPECT_EQ(-3, find(strict, "abc", &item));
  EXPECT_EQ(0, item);
  EXPECT_EQ(-3, strict->status);
}

TEST_F(CbtTreeTest, DefaultComparator) {
  const struct {
    const char* a;
    const char* b;
    int result;
  } cases[] = {{"", "", 0},     {"", "A", -1},     {"A", "", 1},   {"abc", "ABC", 0}, {"ABC", "ABD", -1},
               {"AB", "ABC", -1}, {"ABC", "AB", 1}, {"a", "B", -1}, {"[", "a", 1},     {"\xC0", "A", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    EXPECT_EQ(c.result, cbdefaultcmp(reinterpret_cast<const uint8_t*>(c.a), int16_t(std::strlen(c.a)),
                                     reinterpret_cast<const uint8_t*>(c.b), int16_t(std::strlen(c.b))));
  }
}

// Every stored key is found with its item, keys in between give the next
// entry's item, keys after the last give -3, on trees of every depth and
// key placement.
TEST_F(CbtTreeTest, FindsOnTreesOfOneTwoAndThreeLevels) {
  const struct {
    const char* name;
    IndexShape shape;
    int levels;
  } cases[] = {
      {"one level", {512, 40, 3, KeyPlacement::from_end, false}, 1},
      {"two levels", {512, 4, 10, KeyPlacement::shuffled, false}, 2},
      {"two levels, falling leaf numbers", {512, 3, 10, KeyPlacement::packed, true}, 2},
      {"three levels", {512, 2, 2, KeyPlacement::shuffled, false}, 3},
      {"three levels, small blocks", {64, 2, 2, KeyPlacement::from_end, true}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltIndex index = write_index(path_, tens(15), c.shape);
    EXPECT_EQ(c.levels, index.levels);
    ASSERT_EQ(1, cbinit(0, 0));
    TreeHandle* tree = cbopen(path_.c_str(), nullptr);
    ASSERT_NE(nullptr, tree);
    expect_tens_found(tree, 15);
    expect_codes(0, 0, 17);
    ASSERT_EQ(1, cbexit());
    EXPECT_EQ(index.bytes, read_bytes(path_));
  }
}

// The binary search in a node ends on the first entry not below the search
// pair: r 0 when it is equal, -1 when it is greater, 1 with p = count when
// every entry is below. Checked for every count and every position.
TEST(CbtNodeSearch, EndsOnTheFirstEntryNotBelowThePair) {
  TreeHandle tree{};
  tree.comparator = cbdefaultcmp;
  for (bool leaf : {true, false}) {
    for (int count = 0; count <= 9; ++count) {
      NodeSpec shape;
      if (!leaf) shape.low = 1;
      for (int i = 0; i < count; ++i) {
        shape.entries.push_back({std::string(1, char('B' + 2 * i)), 5});
        shape.children.push_back(2 + i);
      }
      Bytes block = node_block(shape, 512, KeyPlacement::shuffled, unsigned(count));
      NodeView node;
      ASSERT_EQ(1, cbchecknode(block.data(), 512, &node));
      for (char letter = 'A'; letter <= 'T'; ++letter) {
        for (int32_t item : {0, 5, 9}) {
          SCOPED_TRACE(testing::Message() << (leaf ? "leaf" : "inner") << ", " << count << " entries, " << letter
                                          << " " << item);
          int expected_p = 0;
          while (expected_p < count &&
                 (shape.entries[size_t(expected_p)].key[0] < letter ||
                  (shape.entries[size_t(expected_p)].key[0] == letter && 5 < item)))
            ++expected_p;
          int expected_r = expected_p == count                                                       ? 1
                           : shape.entries[size_t(expected_p)].key[0] == letter && item == 5 ? 0
                                                                                              : -1;
          const uint8_t key = uint8_t(letter);
          int p = -7;
          EXPECT_EQ(expected_r, cbnodesearch(&tree, &key, 1, item, node, &p));
          EXPECT_EQ(expected_p, p);
        }
      }
    }
  }
}

// With the sibling links cut, a lookup ends in the leaf the inner nodes
// chose: the child of an equal entry (items 0, so the search pair equals
// the separator), else the child of the entry before a greater one, or the
// low path before the first. With items above 0 the pair (key, 0) orders
// before the separator that starts a leaf, so that leaf's first key is met
// only through the link from the leaf before it.
TEST_F(CbtTreeTest, ChildChoiceWithoutSiblingLinks) {
  for (int32_t base : {0, 1000}) {
    SCOPED_TRACE(base);
    std::vector<IndexPair> pairs = cbt_test::tens(15, base);
    if (base == 0)
      for (IndexPair& p : pairs) p.item = 0;
    BuiltIndex index = build_index(pairs, {512, 3, 2, KeyPlacement::shuffled, false});
    ASSERT_EQ(3, index.levels);
    for (int32_t leaf : index.leaves) put_i32(block_at(index, leaf) + 8, 0);
    write_bytes(path_, index.bytes);
    TreeHandle* tree = open();
    for (size_t i = 0; i < pairs.size(); ++i) {
      SCOPED_TRACE(pairs[i].key);
      bool starts_a_leaf = i > 0 && i % 3 == 0;
      int32_t item = -7;
      if (base != 0 && starts_a_leaf) {
        EXPECT_EQ(-3, find(tree, pairs[i].key, &item));
        EXPECT_EQ(-7, item);
      } else {
        EXPECT_EQ(2, find(tree, pairs[i].key, &item));
        EXPECT_EQ(pairs[i].item, item);
      }
    }
    ASSERT_EQ(1, cbexit());
  }
}

// Valid trees on blocks of every odd size that holds a five-digit key,
// read through buffers of exactly that size.
TEST_F(CbtTreeTest, FindsOnEveryOddBlockSize) {
  for (int size = 29; size <= 511; size += 2) {
    SCOPED_TRACE(size);
    int per_leaf = (size - 16) / 13, per_inner = (size - 16) / 17;
    std::vector<IndexPair> pairs = tens(12);
    if (per_inner == 0) pairs.resize(size_t(per_leaf));  // room for one leaf only
    BuiltIndex index = write_index(path_, pairs, {size, per_leaf, per_inner > 0 ? per_inner : 1,
                                                  KeyPlacement::shuffled, size % 4 == 1});
    ASSERT_EQ(1, cbinit(4, int16_t(size)));
    TreeHandle* tree = open();
    ASSERT_NE(nullptr, tree);
    expect_tens_found(tree, int(pairs.size()));
    ASSERT_EQ(1, cbexit());
    EXPECT_EQ(index.bytes, read_bytes(path_));
  }
}

// A comparator that answers with any negative or positive number still
// steers the search by the sign alone.
TEST_F(CbtTreeTest, ComparatorResultsCountByTheirSign) {
  write_index(path_, tens(15), {512, 2, 2, KeyPlacement::from_end, false});
  ASSERT_EQ(1, cbinit(0, 0));
  auto wide = [](const uint8_t* a, int16_t la, const uint8_t* b, int16_t lb) {
    return 7 * cbdefaultcmp(a, la, b, lb);
  };
  TreeHandle* tree = cbopen(path_.c_str(), wide);
  ASSERT_NE(nullptr, tree);
  expect_tens_found(tree, 15);
}

TEST_F(CbtTreeTest, MovesToTheRightSiblingBetweenLeaves) {
  // Leaves [10 20] [30 40] [50]; 25 orders after all of the first leaf.
  BuiltIndex index = write_index(path_, tens(5), {512, 2, 4, KeyPlacement::from_end, false});
  ASSERT_EQ(2, index.levels);
  TreeHandle* tree = open();
  int32_t item = 0;
  EXPECT_EQ(3, find(tree, "00025", &item));
  EXPECT_EQ(1030, item);
  EXPECT_EQ(1, tree->status);
  EXPECT_EQ(index.leaves[1], tree->block);
  EXPECT_EQ(0, tree->index);
}

TEST_F(CbtTreeTest, RepeatedKeysGiveTheSmallestItem) {
  const struct {
    const char* name;
    std::vector<IndexPair> pairs;
    const char* key;
    int result;
    int32_t item;
  } cases[] = {
      {"7 and 3", {{"K", 7}, {"K", 3}}, "K", 2, 3},
      {"across leaves", {{"A", 1}, {"K", 9}, {"K", 7}, {"K", 3}, {"K", 12}, {"Z", 1}}, "K", 2, 3},
      {"negative item, greater key follows", {{"K", -1}, {"L", 5}}, "K", 3, 5},
      {"negative item last", {{"A", 4}, {"K", -1}}, "K", -3, -99},
      {"negative and positive", {{"K", -4}, {"K", 8}, {"L", 5}}, "K", 2, 8},
  };
  for (IndexShape shape : {IndexShape{512, 40, 3}, IndexShape{512, 1, 1}, IndexShape{512, 2, 2}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << shape.leaf_entries << " per leaf");
      write_index(path_, c.pairs, shape);
      TreeHandle* tree = open();
      ASSERT_NE(nullptr, tree);
      int32_t item = -99;
      EXPECT_EQ(c.result, find(tree, c.key, &item));
      EXPECT_EQ(c.item, item);
      ASSERT_EQ(1, cbexit());
    }
  }
}

TEST_F(CbtTreeTest, EmptyTreeFindsNothing) {
  write_index(path_, {});
  TreeHandle* tree = open();
  ASSERT_NE(nullptr, tree);
  EXPECT_EQ(0, tree->control->root);
  int32_t item = 42;
  EXPECT_EQ(-3, find(tree, "00001", &item));
  EXPECT_EQ(42, item);
  EXPECT_EQ(-3, tree->status);
}

TEST_F(CbtTreeTest, ClosedOrNullTreesAreRefused) {
  write_index(path_, tens(3));
  TreeHandle* tree = open();
  ASSERT_EQ(1, cbclose(tree));
  int32_t item = 5;
  const struct {
    const char* name;
    int (*call)(TreeHandle*, int32_t*);
    int16_t function;
  } cases[] = {
      {"cbfind", [](TreeHandle* t, int32_t* i) { return find(t, "00010", i); }, 17},
      {"cbflush", [](TreeHandle* t, int32_t*) { return cbflush(t); }, 5},
      {"cbclose", [](TreeHandle* t, int32_t*) { return cbclose(t); }, 3},
  };
  for (const auto& c : cases) {
    for (TreeHandle* t : {tree, static_cast<TreeHandle*>(nullptr)}) {
      SCOPED_TRACE(testing::Message() << c.name << (t ? " closed" : " null"));
      EXPECT_EQ(-1, c.call(t, &item));
      expect_codes(15, 10, c.function);
      EXPECT_EQ(5, item);
    }
  }
  EXPECT_EQ(1, cbexit());
}

TEST_F(CbtTreeTest, TreeWhoseFileIsNotOpenIsRefused) {
  write_index(path_, tens(3));
  TreeHandle* tree = open();
  ControlRecord* real = tree->control;
  ControlRecord stranger = *real;
  tree->control = &stranger;
  int32_t item = 5;
  EXPECT_EQ(-1, find(tree, "00010", &item));
  expect_codes(14, 10, 17);
  EXPECT_EQ(-1, cbflush(tree));
  expect_codes(14, 10, 5);
  EXPECT_EQ(-1, cbclose(tree));
  expect_codes(14, 10, 3);
  tree->control = real;
  EXPECT_EQ(1, cbclose(tree));
}

TEST_F(CbtTreeTest, FindKeepsAnEarlierFailuresCodes) {
  write_index(path_, tens(3));
  TreeHandle* tree = open();
  EXPECT_EQ(nullptr, cbopen((dir_ / "MISSING.MDX").c_str(), nullptr));
  int32_t item = 0;
  EXPECT_EQ(2, find(tree, "00020", &item));
  expect_codes(2, 2, 17);
  // cbopen clears them again.
  EXPECT_NE(nullptr, open());
  expect_codes(0, 0, 6);
}

TEST_F(CbtTreeTest, ExitClosesNewestFirstAndReportsCbclose) {
  write_index(path_, tens(3));
  std::string other = dir_ / "OTHER.MDX";
  write_index(other, tens(4));
  TreeHandle* older = open();
  TreeHandle* newer = open(other);
  ASSERT_EQ(newer, cbtrees());
  ASSERT_EQ(older, cbtrees()->next);
  EXPECT_EQ(1, cbexit());
  expect_codes(0, 0, 3);
  EXPECT_EQ(nullptr, cbpool());
  // The library can start again.
  EXPECT_NE(nullptr, open());
  EXPECT_EQ(1, cbexit());
  ASSERT_EQ(1, cbinit(0, 0));
  EXPECT_EQ(1, cbexit());
  expect_codes(0, 0, 2);  // nothing to close
}

// A lookup holds one block at a time and reads one node per level (one
// more leaf when it moves to the right sibling).
TEST_F(CbtTreeTest, ALookupPinsOneBlockAtATime) {
  BuiltIndex index = write_index(path_, tens(15), {512, 2, 2, KeyPlacement::from_end, false});
  ASSERT_EQ(3, index.levels);
  const struct {
    const char* key;
    int result;
    int blocks;
  } cases[] = {{"00080", 2, 1 + 3}, {"00070", 2, 1 + 4}, {"00075", 3, 1 + 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    TreeHandle* tree = open();
    int32_t item = 0;
    ASSERT_EQ(c.result, find(tree, c.key, &item));
    int held = 0;
    for (PoolBuffer* b = cbpool()->lru; b; b = b->more_recent) {
      EXPECT_EQ(0, b->pins);
      if (b->block >= 0) ++held;
    }
    EXPECT_EQ(c.blocks, held);  // block 0 and the nodes read
    // The same lookup again is served from the pool.
    arm_fault(HostCall::read, 1, EIO, true);
    EXPECT_EQ(c.result, find(tree, c.key, &item));
    EXPECT_EQ(0, faults_fired());
    clear_faults();
    ASSERT_EQ(1, cbexit());
  }
}

}  // namespace
