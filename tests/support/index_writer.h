// Test-only writer of cbt index files: valid trees of any depth built from
// pairs of key and item, and single blocks laid out by hand, so tests can
// build damaged files too. The program itself never writes nodes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

struct IndexPair {
  std::string key;
  int32_t item;
};

// Where a node's key bytes go; readers must go by the key offsets alone.
enum class KeyPlacement {
  from_end,  // packed from the end of the block backward, first key last
  shuffled,  // packed from the end of the block in a shuffled order
  packed,    // right behind the entries, in entry order
};

// One node. A leaf has low -1; an inner node has one child per entry.
struct NodeSpec {
  int32_t low = -1;
  int32_t left = 0;
  int32_t right = 0;
  std::vector<IndexPair> entries;
  std::vector<int32_t> children;
  int16_t further = 0;  // the half-word at offset 14
};

// The bytes of one node block of `block_size` bytes; throws when it does not fit.
Bytes node_block(const NodeSpec& node, int block_size, KeyPlacement placement = KeyPlacement::from_end,
                 unsigned seed = 1);

// Block 0: block size, root, the further fields, a correct parity, zeros up
// to the block's end.
Bytes control_block(int block_size, int32_t root, const int32_t further[4] = nullptr, int16_t further_half = 0);
// Recomputes the parity word of a control record at `block0`.
void set_parity(uint8_t* block0);

struct IndexShape {
  int block_size = 512;
  int leaf_entries = 4;   // pairs per leaf
  int inner_entries = 3;  // entries per inner node (children - 1)
  KeyPlacement placement = KeyPlacement::from_end;
  bool reverse_leaves = false;  // leaves get falling block numbers
};

struct BuiltIndex {
  Bytes bytes;
  int block_size = 0;
  int32_t root = 0;
  int levels = 0;
  std::vector<int32_t> leaves;  // left to right
  std::vector<int32_t> inner;   // every inner node, root last
  std::vector<IndexPair> pairs; // in stored order
};

// A valid index of the pairs (sorted here by key, a-z as A-Z, then item).
// No pairs: block 0 alone with root 0.
BuiltIndex build_index(std::vector<IndexPair> pairs, const IndexShape& shape = {});
BuiltIndex write_index(const std::string& path, std::vector<IndexPair> pairs, const IndexShape& shape = {});

// The byte range of block n.
inline uint8_t* block_at(BuiltIndex& index, int32_t block) {
  return &index.bytes[size_t(block) * size_t(index.block_size)];
}
