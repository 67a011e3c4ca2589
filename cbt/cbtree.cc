// The public operations of the cbt library: the pool, opening an index file
// as a tree, looking a key up, flushing and closing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cbt/cbint.h"
#include "platform/ascii.h"
#include "platform/bytes.h"

// Library-wide state, empty at program start and again after cbexit.
static BufferPool* pool = nullptr;
static int16_t pool_buffers = 0;
static int16_t pool_buffer_size = 0;
static ControlRecord* open_files = nullptr;  // newest first
static TreeHandle* open_trees = nullptr;     // newest first

bool cbcontrolopen(const ControlRecord* control) {
  for (ControlRecord* c = open_files; c; c = c->next)
    if (c == control) return true;
  return false;
}

ControlRecord* cbfiles() { return open_files; }
TreeHandle* cbtrees() { return open_trees; }
BufferPool* cbpool() { return pool; }
int16_t cbpoolbuffers() { return pool_buffers; }
int16_t cbpoolsize() { return pool_buffer_size; }

static bool tree_open(const TreeHandle* tree) {
  for (TreeHandle* t = open_trees; t; t = t->next)
    if (t == tree) return true;
  return false;
}

static void unlist_tree(TreeHandle* tree) {
  for (TreeHandle** t = &open_trees; *t; t = &(*t)->next) {
    if (*t == tree) {
      *t = tree->next;
      break;
    }
  }
  std::free(tree);
}

static void unlist_control(ControlRecord* control) {
  for (ControlRecord** c = &open_files; *c; c = &(*c)->next) {
    if (*c == control) {
      *c = control->next;
      break;
    }
  }
  std::free(control->path);
  std::free(control);
}

// The checks every operation on a tree starts with.
static int check_tree(const TreeHandle* tree) {
  if (!tree_open(tree)) return cbfail(kErrTree, kCtxArguments);
  if (!cbcontrolopen(tree->control)) return cbfail(kErrControl, kCtxArguments);
  return 1;
}

int cbinit(int16_t buffers, int16_t buffer_size) {
  cbfuncno = kFuncInit;
  if (pool) return cbfail(kErrPool, kCtxMakePool);
  if (buffers == 0) buffers = 5;
  if (buffer_size == 0) buffer_size = 512;
  if (buffers < 4) buffers = 4;
  // Every buffer must hold the whole control record.
  if (buffer_size < kControlSize) buffer_size = 512;
  pool = lrucreate(buffer_size, buffers);
  if (!pool) return cbfail(kErrNoMemory, kCtxMakePool);
  pool_buffers = buffers;
  pool_buffer_size = buffer_size;
  return 1;
}

// Takes the new tree and its new control record off the lists when the
// file cannot be used; null, with the codes set.
static TreeHandle* abandon_open(TreeHandle* tree, ControlRecord* control, int16_t error, int16_t context) {
  unlist_tree(tree);
  unlist_control(control);
  cbfail(error, context);
  return nullptr;
}

TreeHandle* cbopen(const char* path, KeyComparator comparator) {
  cbfuncno = kFuncOpen;
  cberrno = kErrNone;
  cbctxno = kCtxNone;
  if (!comparator) comparator = cbdefaultcmp;
  if (!pool) {
    cbfail(kErrNoPool, kCtxOpen);
    return nullptr;
  }
  if (!path) {
    cbfail(kErrOpen, kCtxOpen);
    return nullptr;
  }
  // Trees share a file only under the same path string, byte for byte.
  ControlRecord* control = open_files;
  while (control && std::strcmp(control->path, path) != 0) control = control->next;
  if (!control) {
    control = static_cast<ControlRecord*>(std::calloc(1, sizeof(ControlRecord)));
    char* copy = static_cast<char*>(std::malloc(std::strlen(path) + 1));
    if (!control || !copy) {
      std::free(control);
      std::free(copy);
      cbfail(kErrNoMemory, kCtxMakeControl);
      return nullptr;
    }
    std::strcpy(copy, path);
    control->path = copy;
    control->next = open_files;
    open_files = control;
  }
  TreeHandle* tree = static_cast<TreeHandle*>(std::calloc(1, sizeof(TreeHandle)));
  if (!tree) {
    if (control->references == 0) unlist_control(control);
    cbfail(kErrNoMemory, kCtxMakeTree);
    return nullptr;
  }
  *tree = {open_trees, control, comparator, kCursorUnset, -1, -1, -1, -1, -1};
  open_trees = tree;
  if (control->references == 0) {
    control->file = lruopen(path, pool);
    if (!control->file)
      return abandon_open(tree, control, lruerrno == kLruBlockSize ? kErrBlockSize : kErrOpen, kCtxOpen);
    // A block too small for the control record cannot be an index file;
    // reading one would check parity over bytes the file never supplied.
    if (control->file->block_size < kControlSize) {
      lruclose(control->file);
      return abandon_open(tree, control, kErrBlockSize, kCtxOpen);
    }
    if (cbreadctl(control) != 1) {
      int16_t error = cberrno, context = cbctxno;
      lruclose(control->file);
      return abandon_open(tree, control, error, context);
    }
  }
  ++control->references;
  return tree;
}

static void set_cursor(TreeHandle* tree, int16_t status, int32_t block, int16_t index) {
  tree->status = status;
  tree->block = block;
  tree->index = index;
}

static bool met_before(const int32_t* visited, int depth, int32_t block) {
  for (int i = 0; i < depth; ++i)
    if (visited[i] == block) return true;
  return false;
}

// Descends from the root to the leaf for (key, item) and sets the cursor:
// 1 positioned, -3 no entry at or after the pair, -1 failure (cursor kept).
// One block is pinned at a time. A node that fails its check, a path longer
// than kMaxDepth or one that meets a block twice (the step to the right
// sibling included) is a damaged tree.
static int cbfindleaf(TreeHandle* tree, const uint8_t* key, int16_t length, int32_t item) {
  ControlRecord* control = tree->control;
  BufferedFile* file = control->file;
  if (control->root == 0) {
    set_cursor(tree, kCursorNone, -1, -1);
    return kCursorNone;
  }
  int32_t visited[kMaxDepth];
  int depth = 0;
  int32_t block = control->root;
  for (;;) {
    if (depth == kMaxDepth || met_before(visited, depth, block)) return cbfail(kErrNodeCorrupt, kCtxFindLeaf);
    visited[depth++] = block;
    uint8_t* data = lruget(file, block);
    if (!data) return cbfail(kErrGetBlock, kCtxFindLeaf);
    NodeView node;
    if (cbchecknode(data, file->block_size, &node) != 1) {
      lrurelease(file, data);
      return cbfail(kErrNodeCorrupt, kCtxFindLeaf);
    }
    int p = 0;
    int r = cbnodesearch(tree, key, length, item, node, &p);
    if (node.leaf) {
      int result = 1;
      if (r > 0 && node.right == 0) {
        set_cursor(tree, kCursorNone, -1, -1);
        result = kCursorNone;
      } else if (r > 0) {
        // Every pair here orders before the search pair, so the first entry
        // of the next leaf is the first at or after it. A sibling link back
        // to this leaf or to a node above it would hand out a pair that
        // orders before the search pair.
        if (met_before(visited, depth, node.right)) {
          lrurelease(file, data);
          return cbfail(kErrNodeCorrupt, kCtxFindLeaf);
        }
        set_cursor(tree, kCursorOn, node.right, 0);
      } else {
        set_cursor(tree, kCursorOn, block, int16_t(p));
      }
      lrurelease(file, data);
      return result;
    }
    int32_t child = r == 0 ? cbentrychild(node, p) : p == 0 ? node.low : cbentrychild(node, p - 1);
    lrurelease(file, data);
    block = child;
  }
}

// Results of the item and key steps.
constexpr int kStepDone = 1;     // item stored / keys equal
constexpr int kStepNot = 0;      // not stored / not equal (codes may be set)
constexpr int kStepCorrupt = -1; // the leaf is damaged: the lookup fails

// Pins the cursor's leaf and checks it; null after setting the codes.
static const uint8_t* pin_cursor_leaf(TreeHandle* tree, int16_t context, NodeView* node, int* step) {
  BufferedFile* file = tree->control->file;
  uint8_t* data = lruget(file, tree->block);
  if (!data) {
    cbfail(kErrGetBlock, context);
    *step = kStepNot;
    return nullptr;
  }
  if (cbchecknode(data, file->block_size, node) != 1 || !node->leaf) {
    lrurelease(file, data);
    cbfail(kErrNodeCorrupt, context);
    *step = kStepCorrupt;
    return nullptr;
  }
  if (tree->index < 0 || tree->index >= node->count) {
    lrurelease(file, data);
    cbfail(kErrCursor, context);
    *step = kStepNot;
    return nullptr;
  }
  return data;
}

static int cbitemstep(TreeHandle* tree, int32_t* item) {
  if (tree->status != kCursorOn) return kStepNot;
  NodeView node;
  int step = kStepNot;
  const uint8_t* data = pin_cursor_leaf(tree, kCtxGetItem, &node, &step);
  if (!data) return step;
  *item = cbentryitem(node, tree->index);
  if (lrurelease(tree->control->file, const_cast<uint8_t*>(data)) != 1) cbfail(kErrReleaseBlock, kCtxGetItem);
  return kStepDone;
}

static int cbkeystep(TreeHandle* tree, const uint8_t* key, int16_t length) {
  NodeView node;
  int step = kStepNot;
  const uint8_t* data = pin_cursor_leaf(tree, kCtxGetKey, &node, &step);
  if (!data) return step;
  const uint8_t* e = cbentry(node, tree->index);
  int r = tree->comparator(key, length, node.block + get_i16(e), get_i16(e + 2));
  lrurelease(tree->control->file, const_cast<uint8_t*>(data));
  return r == 0 ? kStepDone : kStepNot;
}

int cbfind(TreeHandle* tree, const uint8_t* key, int16_t key_length, int32_t* item) {
  cbfuncno = kFuncFind;
  if (check_tree(tree) != 1) return -1;
  int found = cbfindleaf(tree, key, key_length, 0);
  if (found != 1) return found;
  int32_t staged = 0;
  int stored = cbitemstep(tree, &staged);
  if (stored == kStepCorrupt) return -1;
  int equal = cbkeystep(tree, key, key_length);
  if (equal == kStepCorrupt) return -1;
  // The item reaches the caller only with a result of 2 or 3.
  if (stored == kStepDone && item) *item = staged;
  return stored == kStepDone && equal == kStepDone ? 2 : 3;
}

int cbflush(TreeHandle* tree) {
  cbfuncno = kFuncFlush;
  cberrno = kErrNone;
  cbctxno = kCtxNone;
  if (check_tree(tree) != 1) return -1;
  ControlRecord* control = tree->control;
  int16_t error = kErrNone, context = kCtxNone;
  if (lruflush(control->file) != 1) {
    error = kErrFlush;
    context = kCtxFlush;
  }
  if (cbwritectl(control) != 1 && error == kErrNone) {
    error = cberrno;
    context = cbctxno;
  }
  if (error != kErrNone) return cbfail(error, context);
  cberrno = kErrNone;
  cbctxno = kCtxNone;
  return 1;
}

int cbclose(TreeHandle* tree) {
  cbfuncno = kFuncClose;
  cberrno = kErrNone;
  cbctxno = kCtxNone;
  if (check_tree(tree) != 1) return -1;
  int flushed = cbflush(tree);
  cbfuncno = kFuncClose;
  if (flushed != 1) return -1;
  ControlRecord* control = tree->control;
  unlist_tree(tree);
  if (--control->references > 0) return 1;
  int result = 1;
  if (lruclose(control->file) != 1) result = cbfail(kErrCloseFile, kCtxCloseFile);
  unlist_control(control);
  return result;
}

// Takes a tree whose close failed off the list without writing anything;
// the last tree of a file closes the file unflushed.
static void drop_tree(TreeHandle* tree) {
  ControlRecord* control = tree->control;
  unlist_tree(tree);
  if (!cbcontrolopen(control) || --control->references > 0) return;
  lrudiscard(control->file);
  unlist_control(control);
}

int cbexit() {
  cbfuncno = kFuncExit;
  cberrno = kErrNone;
  cbctxno = kCtxNone;
  if (!pool) return cbfail(kErrNoPool, kCtxExit);
  int16_t error = kErrNone, context = kCtxNone;
  while (open_trees) {
    TreeHandle* tree = open_trees;
    if (cbclose(tree) == 1) continue;
    if (error == kErrNone) {
      error = cberrno;
      context = cbctxno;
    }
    // A tree whose flush failed stays open; dropping it keeps this loop
    // finite.
    if (open_trees == tree) drop_tree(tree);
  }
  if (lrufree(pool) != 1 && error == kErrNone) {
    error = kErrPool;
    context = kCtxFreePool;
  }
  pool = nullptr;
  pool_buffers = 0;
  pool_buffer_size = 0;
  if (error != kErrNone) return cbfail(error, context);
  cberrno = kErrNone;
  cbctxno = kCtxNone;
  return 1;
}

int cbcomparekeys(const uint8_t* key_a, int16_t length_a, const uint8_t* key_b, int16_t length_b,
                  bool prefix_matches) {
  if (length_a == 0) return length_b == 0 ? 0 : -1;
  if (length_b == 0) return 1;
  int n = length_a < length_b ? length_a : length_b;
  for (int i = 0; i < n; ++i) {
    int a = static_cast<unsigned char>(upper_ascii(char(key_a[i])));
    int b = static_cast<unsigned char>(upper_ascii(char(key_b[i])));
    if (a != b) return a < b ? -1 : 1;
    if (prefix_matches && a == 0) return 0;  // both texts end here
  }
  if (prefix_matches || length_a == length_b) return 0;
  return length_a < length_b ? -1 : 1;
}

int cbdefaultcmp(const uint8_t* key_a, int16_t length_a, const uint8_t* key_b, int16_t length_b) {
  return cbcomparekeys(key_a, length_a, key_b, length_b, false);
}
