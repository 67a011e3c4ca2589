// Nodes of an index file, decoded where they lie in a pinned buffer. Nothing
// read from the file is trusted: a node is searched only after cbchecknode
// has found every entry and key inside the block. This file never reads a
// file itself.
#include <cstdint>

#include "cbt/cbint.h"
#include "platform/bytes.h"

// Node header: low path (0; -1 in a leaf), left sibling (4, never read),
// right sibling (8), key count (12), a further half-word (14). Entries
// follow at 16: key offset (0) and length (2) within the block, item (4),
// and in inner nodes the child (8).
int cbchecknode(const uint8_t* block, int16_t size, NodeView* view) {
  if (size < kNodeHeaderSize) return -1;
  int32_t low = get_i32(block);
  int32_t right = get_i32(block + 8);
  int16_t count = get_i16(block + 12);
  bool leaf = (low == kLeafMark);
  int width = leaf ? kLeafEntrySize : kInnerEntrySize;
  if (count < 0 || count > (size - kNodeHeaderSize) / width) return -1;
  // Block 0 is the control record, so no link may lead there; a leaf's right
  // sibling of 0 means "no sibling".
  if ((!leaf && low <= 0) || (leaf && right < 0)) return -1;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = block + kNodeHeaderSize + i * width;
    int offset = get_i16(e), length = get_i16(e + 2);
    if (offset < 0 || length < 0 || offset + length > size) return -1;
    if (!leaf && get_i32(e + 8) <= 0) return -1;
  }
  *view = {block, size, leaf, low, right, count};
  return 1;
}

const uint8_t* cbentry(const NodeView& node, int index) {
  return node.block + kNodeHeaderSize + index * (node.leaf ? kLeafEntrySize : kInnerEntrySize);
}

int32_t cbentryitem(const NodeView& node, int index) { return get_i32(cbentry(node, index) + 4); }

int32_t cbentrychild(const NodeView& node, int index) { return get_i32(cbentry(node, index) + 8); }

// (search key, item) against entry `index`: -1, 0 or 1.
static int cbentrycmp(const TreeHandle* tree, const uint8_t* key, int16_t length, int32_t item,
                      const NodeView& node, int index) {
  const uint8_t* e = cbentry(node, index);
  int r = tree->comparator(key, length, node.block + get_i16(e), get_i16(e + 2));
  if (r != 0) return r < 0 ? -1 : 1;
  int32_t stored = get_i32(e + 4);
  return item < stored ? -1 : item > stored ? 1 : 0;
}

int cbnodesearch(const TreeHandle* tree, const uint8_t* key, int16_t length, int32_t item, const NodeView& node,
                 int* position) {
  *position = 0;
  if (node.count <= 0) return 1;
  int lo = 0, hi = node.count - 1, mid = 0, r = 0;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    r = cbentrycmp(tree, key, length, item, node, mid);
    if (r == 0) {
      *position = mid;
      return 0;
    }
    if (r < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  int p = mid + (r > 0 ? 1 : 0);
  *position = p;
  if (p < node.count) return cbentrycmp(tree, key, length, item, node, p);
  return 1;
}
