// Inside the cbt library: code numbers by name, the records of open files and
// trees, the control record and the node code.
#pragma once

#include <cstdint>

#include "cbt/cbt.h"
#include "cbt/lru.h"

// cberrno values.
constexpr int16_t kErrNone = 0;
constexpr int16_t kErrOpen = 2;
constexpr int16_t kErrNoPool = 3;
constexpr int16_t kErrPool = 4;
constexpr int16_t kErrNoMemory = 5;
constexpr int16_t kErrGetBlock = 6;
constexpr int16_t kErrPutBlock = 8;
constexpr int16_t kErrReleaseBlock = 9;
constexpr int16_t kErrFlush = 10;
constexpr int16_t kErrCloseFile = 11;
constexpr int16_t kErrParity = 12;
constexpr int16_t kErrBlockSize = 13;
constexpr int16_t kErrControl = 14;
constexpr int16_t kErrTree = 15;
constexpr int16_t kErrCursor = 16;
constexpr int16_t kErrNodeCorrupt = 20;
constexpr int16_t kLastError = 22;

// cbctxno values.
constexpr int16_t kCtxNone = 0;
constexpr int16_t kCtxOpen = 2;
constexpr int16_t kCtxExit = 3;
constexpr int16_t kCtxMakePool = 4;
constexpr int16_t kCtxFreePool = 5;
constexpr int16_t kCtxMakeControl = 6;
constexpr int16_t kCtxReadControl = 7;
constexpr int16_t kCtxWriteControl = 8;
constexpr int16_t kCtxArguments = 10;
constexpr int16_t kCtxMakeTree = 11;
constexpr int16_t kCtxGetItem = 13;
constexpr int16_t kCtxNextKey = 16;
constexpr int16_t kCtxCloseFile = 18;
constexpr int16_t kCtxGetKey = 19;
constexpr int16_t kCtxFindLeaf = 20;
constexpr int16_t kCtxLowPathLeaf = 31;
constexpr int16_t kCtxFlush = 49;
constexpr int16_t kLastContext = 50;

// cbfuncno values of the operations that exist.
constexpr int16_t kFuncInit = 1;
constexpr int16_t kFuncExit = 2;
constexpr int16_t kFuncClose = 3;
constexpr int16_t kFuncFlush = 5;
constexpr int16_t kFuncOpen = 6;
constexpr int16_t kFuncHead = 7;
constexpr int16_t kFuncNext = 9;
constexpr int16_t kFuncFind = 17;
constexpr int16_t kLastFunction = 26;

// Stored sizes.
constexpr int kControlSize = 26;   // block 0: 12 words, then the parity word
constexpr int kParityOffset = 24;
constexpr int kNodeHeaderSize = 16;
constexpr int kLeafEntrySize = 8;
constexpr int kInnerEntrySize = 12;
constexpr int32_t kLeafMark = -1;  // the low path of a leaf
constexpr int kMaxDepth = 64;      // a descent longer than this is a cycle

// Cursor states.
constexpr int16_t kCursorUnset = -2;
constexpr int16_t kCursorNone = -3;
constexpr int16_t kCursorOn = 1;

// The in-memory control record of an open file, shared by its trees. The
// first fields mirror block 0: block size (0), root (2), four further words
// (6, 10, 14, 18), a further half-word (22), parity (24, not filled on read).
struct ControlRecord {
  int16_t block_size;
  int32_t root;
  int32_t further[4];
  int16_t further_half;
  int16_t parity;
  ControlRecord* next;
  int16_t references;
  BufferedFile* file;
  char* path;
};

struct TreeHandle {
  TreeHandle* next;
  ControlRecord* control;
  KeyComparator comparator;
  int16_t status;
  int32_t block;
  int16_t index;
  int16_t mark_status;
  int32_t mark_block;
  int16_t mark_index;
};

// Sets cberrno and cbctxno; always -1, so a failure site is one line.
int cbfail(int16_t error, int16_t context);

bool cbcontrolopen(const ControlRecord* control);
ControlRecord* cbfiles();
TreeHandle* cbtrees();
BufferPool* cbpool();
// The number and size of buffers the pool was made with (0 without a pool).
int16_t cbpoolbuffers();
int16_t cbpoolsize();

// Exclusive-or of `count` little-endian words.
uint16_t cbparity(const uint8_t* words, int count);
// Fill the record from block 0, or write it back; 1 or -1 with the codes.
int cbreadctl(ControlRecord* control);
int cbwritectl(ControlRecord* control);

// A node that passed cbchecknode: every entry and key lies inside the block.
struct NodeView {
  const uint8_t* block;
  int16_t size;
  bool leaf;
  int32_t low, right;
  int16_t count;
};
// 1 when the block can be searched safely, else -1 (the caller fails with 20).
int cbchecknode(const uint8_t* block, int16_t size, NodeView* view);
const uint8_t* cbentry(const NodeView& node, int index);
int32_t cbentryitem(const NodeView& node, int index);
int32_t cbentrychild(const NodeView& node, int index);
// Binary search: r 0 entry p equals the pair, -1 entry p is the first after
// it, 1 the pair lies after every entry (p = count).
int cbnodesearch(const TreeHandle* tree, const uint8_t* key, int16_t length, int32_t item, const NodeView& node,
                 int* position);
