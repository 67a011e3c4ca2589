// The code numbers every cbt operation leaves, their texts, and the one
// routine of the library that prints.
#include <cstdio>

#include "cbt/cbint.h"

// A failing operation leaves its reason in three globals: what went wrong, during which step, and
// in which public function. cbfail sets the first two and supplies the -1 that callers pass on.
// The text functions turn the numbers into fixed strings, and cbreporttext joins the three into
// one report, which cbreport prints. The globals hold one failure at a time, so a report must be
// taken before a later failure overwrites them.
int16_t cberrno = 0;
int16_t cbctxno = 0;
// cbfail leaves this one alone, so a report names whichever function number was stored here last.
int16_t cbfuncno = 0;

// Indexed by cberrno.
static const char* const kErrorTexts[kLastError + 1] = {
    "no error",
    "cannot create a btree file",
    "cannot open a btree file",
    "no buffer pool",
    "buffer pool error",
    "out of memory",
    "error getting disk block",
    "error getting empty block",
    "error putting disk block",
    "error releasing disk block",
    "error flushing blocks to disk",
    "error closing LRU buffered file",
    "control record parity error",
    "btree block size error",
    "invalid control record pointer",
    "invalid tree pointer",
    "invalid block or index cursor",
    "duplicate key not allowed",
    "duplicate key/item pair",
    "tree has no index entries",
    "node in tree is corrupted",
    "key not found",
    "no mark in index",
};

// Indexed by cbctxno.
static const char* const kContextTexts[kLastContext + 1] = {
    "no context set",
    "creating new btree file",
    "opening btree file for read/write",
    "releasing all resources",
    "allocating buffer pool",
    "releasing buffer pool",
    "allocating control record",
    "reading control record",
    "writing control record",
    "making new control record",
    "validating arguments",
    "allocating a new tree",
    "releasing tree structure space",
    "getting item from leaf",
    "positioning to last leaf",
    "positioning to current leaf",
    "positioning to next key",
    "positioning to previous key",
    "physically closing file",
    "getting current key",
    "finding leaf containing key",
    "inserting key into node",
    "making first node in a tree",
    "getting unused or new empty block",
    "getting low path value",
    "deleting from empty tree",
    "deleting from unused block",
    "deleting key from node",
    "shifting keys to right sibling",
    "shifting keys to left sibling",
    "locating sub-tree containing key",
    "locating leaf at end of low path",
    "fixing right sibling pointer",
    "fixing left sibling pointer",
    "moving keys to right sibling",
    "moving keys to left sibling",
    "moving low path key to the right",
    "moving low path key to the left",
    "making new root node",
    "getting block number of right sibling",
    "getting block number of left sibling",
    "get key count from node",
    "re-syncronizing parent and child nodes",
    "swapping key in parent for new key",
    "checking for same parent",
    "checking node space",
    "removing unused keys in parent",
    "joining two nodes",
    "removing root node",
    "flushing btree to disk",
    "positioning to mark in index",
};

// Indexed by cbfuncno: the names of the library's public operations, of
// which only some are built here.
static const char* const kFunctionTexts[kLastFunction + 1] = {
    "no function set", "cbinit",   "cbexit",    "cbclose",    "cbcreate",   "cbflush",  "cbopen",
    "cbhead",          "cbtail",   "cbnext",    "cbprev",     "cbcurr",     "cbkey",    "cbkeylen",
    "cbinsert",        "cbdelete", "cbmodify",  "cbfind",     "cbfinditem", "cbmark",   "cbfindmark",
    "cbbufcnt",        "cbbufsize", "cbaddbufs", "cbrmbufs",  "cbdepth",    "cbblksize",
};

// The range check keeps a stray number from indexing outside the table: 22 gives "no mark in
// index", while 23 and -1 give the fallback. A new code needs both its text and a higher
// kLastError, since a slot without a text would be a null pointer.
const char* cberrtext(int16_t number) {
  if (number < 0 || number > kLastError) return "Unknown cbt error number";
  return kErrorTexts[number];
}

const char* cbctxtext(int16_t number) {
  if (number < 0 || number > kLastContext) return "Unknown cbt context number";
  return kContextTexts[number];
}

const char* cbfunctext(int16_t number) {
  if (number < 0 || number > kLastFunction) return "Unknown cbt function number";
  return kFunctionTexts[number];
}

// Returns what snprintf does: the full length without the terminator, even if the text was cut, so
// a result of `size` or more means truncation. `size` must not be negative, because the cast would
// turn it into a huge limit.
int cbreporttext(char* text, int size) {
  return std::snprintf(text, size_t(size), "context: %s, function: %s\n%s\n", cbctxtext(cbctxno), cbfunctext(cbfuncno),
                       cberrtext(cberrno));
}

void cbreport() {
  // Even the longest texts of the three tables together fit with room to spare.
  char text[256];
  cbreporttext(text, int(sizeof text));
  std::fputs(text, stdout);
}

// For a parity mismatch cbreadctl passes 12 and 7, which read back as "control record parity
// error" and "reading control record".
int cbfail(int16_t error, int16_t context) {
  cberrno = error;
  cbctxno = context;
  return -1;
}
