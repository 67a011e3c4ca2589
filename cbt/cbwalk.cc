// The walk over every pair of an index in key order, for a caller that needs
// them all (every area of the system) rather than one.
#include <cstdint>
#include <unordered_set>

#include "cbt/cbint.h"
#include "platform/bytes.h"

namespace {

bool tree_listed(const TreeHandle* tree) {
  for (const TreeHandle* t = cbtrees(); t; t = t->next)
    if (t == tree) return true;
  return false;
}

// Pins `block` and checks it as a lookup does; null after setting the codes.
uint8_t* pin_node(BufferedFile* file, int32_t block, int16_t context, NodeView* node) {
  uint8_t* data = lruget(file, block);
  if (!data) {
    cbfail(kErrGetBlock, context);
    return nullptr;
  }
  if (cbchecknode(data, file->block_size, node) != 1) {
    lrurelease(file, data);
    cbfail(kErrNodeCorrupt, context);
    return nullptr;
  }
  return data;
}

}  // namespace

int cbwalk(TreeHandle* tree, PairVisitor visit, void* context) {
  cbfuncno = kFuncHead;
  cberrno = kErrNone;
  cbctxno = kCtxNone;
  if (!tree_listed(tree)) return cbfail(kErrTree, kCtxArguments);
  if (!cbcontrolopen(tree->control)) return cbfail(kErrControl, kCtxArguments);
  BufferedFile* file = tree->control->file;
  int32_t block = tree->control->root;
  if (block == 0) return 1;
  // Every block met so far, on the way down and along the leaves: a link
  // back to any of them is a damaged tree, which would otherwise be walked
  // for ever or hand out pairs twice.
  std::unordered_set<int32_t> met;
  for (int depth = 0;; ++depth) {
    if (depth == kMaxDepth || !met.insert(block).second) return cbfail(kErrNodeCorrupt, kCtxLowPathLeaf);
    NodeView node;
    uint8_t* data = pin_node(file, block, kCtxLowPathLeaf, &node);
    if (!data) return -1;
    const bool leaf = node.leaf;
    const int32_t low = node.low;
    lrurelease(file, data);
    if (leaf) break;
    block = low;
  }
  cbfuncno = kFuncNext;
  for (;;) {
    NodeView node;
    uint8_t* data = pin_node(file, block, kCtxNextKey, &node);
    if (!data) return -1;
    if (!node.leaf) {
      lrurelease(file, data);
      return cbfail(kErrNodeCorrupt, kCtxNextKey);
    }
    for (int i = 0; i < node.count; ++i) {
      const uint8_t* entry = cbentry(node, i);
      if (visit(node.block + get_i16(entry), get_i16(entry + 2), cbentryitem(node, i), context) != 0) {
        lrurelease(file, data);
        return 0;
      }
    }
    const int32_t right = node.right;
    if (lrurelease(file, data) != 1) return cbfail(kErrReleaseBlock, kCtxNextKey);
    if (right == 0) return 1;
    if (!met.insert(right).second) return cbfail(kErrNodeCorrupt, kCtxNextKey);
    block = right;
  }
}
