// Lays out cbt index files for tests: node blocks, a control record with
// its parity, and whole valid trees built level by level.
#include "tests/support/index_writer.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <stdexcept>

#include "platform/bytes.h"

// Builds index files bottom up: pairs are sorted, cut into leaves, and inner levels are stacked on
// them until one node is left, the root. Each node is laid out by node_block, and block 0 is
// filled last because it names the root. The sort rests on this comparison, which folds a-z to A-Z
// byte by byte and puts a shorter key before a longer one that begins with it: b equals B, and AB
// comes before abc.
static int order_keys(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = uint8_t(a[i]), y = uint8_t(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

Bytes node_block(const NodeSpec& node, int block_size, KeyPlacement placement, unsigned seed) {
  // A leaf entry takes 8 bytes, for key offset, key length and item; an inner one adds 4 for its
  // child block.
  bool leaf = node.low == -1;
  size_t width = leaf ? 8 : 12;
  if (!leaf && node.children.size() != node.entries.size()) throw std::logic_error("one child per entry");
  Bytes block(size_t(block_size), 0);
  put_i32(&block[0], node.low);
  put_i32(&block[4], node.left);
  put_i32(&block[8], node.right);
  put_i16(&block[12], int(node.entries.size()));
  put_i16(&block[14], node.further);
  size_t entries_end = 16 + width * node.entries.size();
  size_t keys = 0;
  for (const IndexPair& p : node.entries) keys += p.key.size();
  // Checked before a key is copied, so no copy leaves the block: four leaf entries in 512 bytes
  // end at 48 and leave 464 for keys.
  if (entries_end + keys > size_t(block_size)) throw std::logic_error("node does not fit its block");

  std::vector<size_t> order(node.entries.size());
  std::iota(order.begin(), order.end(), 0);
  // Shuffles only where the key bytes land; entry i still goes to slot i, so the entries keep
  // their order.
  if (placement == KeyPlacement::shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  size_t front = entries_end, back = size_t(block_size);
  for (size_t i : order) {
    const std::string& key = node.entries[i].key;
    size_t at;
    if (placement == KeyPlacement::packed) {
      at = front;
      front += key.size();
    } else {
      // Going backward, keys of 3 and 5 bytes in a 512-byte block land at 509 and 504.
      back -= key.size();
      at = back;
    }
    std::copy(key.begin(), key.end(), block.begin() + long(at));
    uint8_t* e = &block[16 + width * i];
    put_i16(e, int(at));
    put_i16(e + 2, int(key.size()));
    put_i32(e + 4, node.entries[i].item);
    if (!leaf) put_i32(e + 8, node.children[i]);
  }
  return block;
}

void set_parity(uint8_t* block0) {
  uint16_t parity = 0;
  // Covers bytes 0 to 23, so it must run after those fields are set; XOR over all 13 half-words
  // then gives 0.
  for (int i = 0; i < 12; ++i) parity ^= get_u16(block0 + 2 * i);
  put_i16(block0 + 24, parity);
}

Bytes control_block(int block_size, int32_t root, const int32_t further[4], int16_t further_half) {
  // At least 26 bytes, so the parity word at 24 fits even when a test asks for a smaller block
  // size.
  Bytes block(size_t(std::max(block_size, 26)), 0);
  put_i16(&block[0], block_size);
  put_i32(&block[2], root);
  for (size_t i = 0; i < 4 && further; ++i) put_i32(&block[6 + 4 * i], further[i]);
  put_i16(&block[22], further_half);
  set_parity(block.data());
  return block;
}

namespace {
struct Subtree {
  int32_t block;
  IndexPair first;  // its smallest pair: the separator above it
};
}  // namespace

BuiltIndex build_index(std::vector<IndexPair> pairs, const IndexShape& shape) {
  if (shape.leaf_entries < 1 || shape.inner_entries < 1) throw std::logic_error("a node holds at least one entry");
  std::stable_sort(pairs.begin(), pairs.end(), [](const IndexPair& a, const IndexPair& b) {
    int r = order_keys(a.key, b.key);
    return r != 0 ? r < 0 : a.item < b.item;
  });
  BuiltIndex index;
  index.block_size = shape.block_size;
  index.pairs = pairs;
  std::vector<Bytes> blocks(1);  // block 0 comes last, once the root is known
  if (pairs.empty()) {
    index.bytes = control_block(shape.block_size, 0);
    return index;
  }

  // Rounds up: 9 pairs at 4 per leaf give 3 leaves, holding 4, 4 and 1.
  size_t leaf_count = (pairs.size() + size_t(shape.leaf_entries) - 1) / size_t(shape.leaf_entries);
  std::vector<int32_t> leaf_blocks(leaf_count);
  for (size_t i = 0; i < leaf_count; ++i)
    leaf_blocks[i] = int32_t(shape.reverse_leaves ? leaf_count - i : i + 1);
  blocks.resize(leaf_count + 1);
  std::vector<Subtree> level;
  for (size_t i = 0; i < leaf_count; ++i) {
    NodeSpec leaf;
    // 0 can stand for no neighbour because block 0 is the control record.
    leaf.left = i > 0 ? leaf_blocks[i - 1] : 0;
    leaf.right = i + 1 < leaf_count ? leaf_blocks[i + 1] : 0;
    size_t from = i * size_t(shape.leaf_entries);
    size_t to = std::min(pairs.size(), from + size_t(shape.leaf_entries));
    leaf.entries.assign(pairs.begin() + long(from), pairs.begin() + long(to));
    blocks[size_t(leaf_blocks[i])] = node_block(leaf, shape.block_size, shape.placement, unsigned(i + 1));
    level.push_back({leaf_blocks[i], leaf.entries.front()});
  }
  index.leaves = leaf_blocks;
  index.levels = 1;

  // One more child than entries, as low holds the first child without an entry: 3 entries make 4
  // children.
  size_t fan = size_t(shape.inner_entries) + 1;
  while (level.size() > 1) {
    std::vector<Subtree> above;
    size_t first_block = blocks.size();
    // Rounds up as for leaves: 5 subtrees at 4 each make two nodes, the second with low alone and
    // no entries.
    size_t count = (level.size() + fan - 1) / fan;
    for (size_t n = 0; n < count; ++n) {
      NodeSpec inner;
      int32_t block = int32_t(first_block + n);
      inner.left = n > 0 ? block - 1 : 0;
      inner.right = n + 1 < count ? block + 1 : 0;
      size_t from = n * fan, to = std::min(level.size(), from + fan);
      inner.low = level[from].block;
      for (size_t c = from + 1; c < to; ++c) {
        inner.entries.push_back(level[c].first);
        inner.children.push_back(level[c].block);
      }
      blocks.push_back(node_block(inner, shape.block_size, shape.placement, unsigned(block)));
      index.inner.push_back(block);
      // Passes up the smallest pair of the whole subtree, which lies under low and so is not taken
      // from this node's own entries.
      above.push_back({block, level[from].first});
    }
    level = above;
    ++index.levels;
  }
  index.root = level.front().block;
  blocks[0] = control_block(shape.block_size, index.root);
  for (const Bytes& b : blocks) index.bytes.insert(index.bytes.end(), b.begin(), b.end());
  return index;
}

BuiltIndex write_index(const std::string& path, std::vector<IndexPair> pairs, const IndexShape& shape) {
  BuiltIndex index = build_index(std::move(pairs), shape);
  write_bytes(path, index.bytes);
  return index;
}
