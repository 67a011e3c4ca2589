// Read access to cbt B-tree index files: keys mapped to 32-bit items, read
// through a pool of block buffers. Every operation answers by its result and
// leaves code numbers behind; cbreport prints them (cbreporttext gives the
// same text to a caller that says it itself), nothing else prints.
#pragma once

#include <cstdint>

// Compares the search key A with a stored key B: exactly -1, 0 or 1. The
// pointers lead into pool buffers and must not be kept.
using KeyComparator = int (*)(const uint8_t* key_a, int16_t length_a, const uint8_t* key_b, int16_t length_b);

// An open tree; only its address is seen outside the library.
struct TreeHandle;

// What went wrong, in which step, during which public operation (0 to 22, 0 to
// 50, 0 to 26). The buffer layer keeps its own number, lruerrno (lru.h).
extern int16_t cberrno;
extern int16_t cbctxno;
extern int16_t cbfuncno;

// Makes the buffer pool: 0 selects 5 buffers and 512 bytes; fewer than 4
// buffers become 4, a size below 26 becomes 512. 1, or -1 (a pool exists
// already: 4/4; out of memory: 5/4).
int cbinit(int16_t buffers, int16_t buffer_size);
// Opens the index file at `path` (null comparator: cbdefaultcmp). Trees opened
// under the same path string share the file. Null on failure.
TreeHandle* cbopen(const char* path, KeyComparator comparator);
// Looks up `key`: 2 found (item set), 3 not found (item set to that of the
// next stored entry), -3 no entry at or after the key, -1 error. Item is left
// untouched on -3 and -1.
int cbfind(TreeHandle* tree, const uint8_t* key, int16_t key_length, int32_t* item);
// Hands every pair of the tree to `visit`, in ascending order: the leaves
// from the leftmost, reached by the low paths, along their right-sibling
// links. The key's bytes lie in a pool buffer and must be copied, and
// `visit` must call nothing of the library; a result other than 0 stops
// the walk. Nothing is written. 1 every pair visited (none in an empty
// tree), 0 stopped, -1 error: a block that cannot be read, a node that
// fails the checks of a lookup, a path or a chain of leaves that meets a
// block twice (cbfuncno cbhead until the first leaf, cbnext after).
using PairVisitor = int (*)(const uint8_t* key, int16_t length, int32_t item, void* context);
int cbwalk(TreeHandle* tree, PairVisitor visit, void* context);
// Writes changed buffers and the control record back. 1 or -1.
int cbflush(TreeHandle* tree);
// Flushes and closes the tree; a failed flush leaves it open. 1 or -1.
int cbclose(TreeHandle* tree);
// Closes every open tree and releases the pool. 1 or -1 (first failure kept).
int cbexit();

// Two lines on standard output: the context and function texts, then the
// error text. Changes no code number.
void cbreport();
// The same two lines into `text` (`size` bytes with the terminating zero):
// the length they need, as snprintf gives it.
int cbreporttext(char* text, int size);
const char* cberrtext(int16_t number);
const char* cbctxtext(int16_t number);
const char* cbfunctext(int16_t number);

// Byte order with a-z taken as A-Z; a key that is a prefix of the other
// orders first.
int cbdefaultcmp(const uint8_t* key_a, int16_t length_a, const uint8_t* key_b, int16_t length_b);
// The same order; with `prefix_matches`, a key that the other begins with,
// or that ends where the other does at a zero byte, compares equal.
int cbcomparekeys(const uint8_t* key_a, int16_t length_a, const uint8_t* key_b, int16_t length_b,
                  bool prefix_matches);
