// The block buffer layer of the cbt library: files read and written in
// fixed-size blocks through one pool of equal buffers in least-recently-used
// order. It sets only lruerrno; the index operations translate its failures.
#pragma once

#include <cstdint>

// What the last operation of this layer left: one of the values below.
extern int16_t lruerrno;

// lruerrno values (5 is never set).
constexpr int16_t kLruOk = 0;
constexpr int16_t kLruNoPool = 1;      // the pool given is not live
constexpr int16_t kLruNoMemory = 2;
constexpr int16_t kLruNoBuffer = 3;    // every buffer pinned, or no write-back succeeded
constexpr int16_t kLruIo = 4;          // open, seek, read, write or close failed
constexpr int16_t kLruPinned = 6;      // a buffer of the file being closed is pinned
constexpr int16_t kLruBlockSize = 7;   // block size above the buffer size, or not positive
constexpr int16_t kLruNoFile = 8;      // the buffered file given is not live

struct PoolBuffer {
  PoolBuffer* more_recent;  // toward the most-recently-used end
  PoolBuffer* less_recent;  // toward the least-recently-used end
  int16_t pins;
  int16_t handle;           // -1: holds nothing
  int32_t block;            // -1: holds nothing
  int16_t block_size;       // of the file the block was read for
  int16_t dirty;
  uint8_t* data;            // the data area, which ends the buffer's allocation
};

struct BufferPool {
  BufferPool* next;
  PoolBuffer* lru;  // null when the pool has no buffers
  PoolBuffer* mru;
  int16_t buffer_size;
};

struct BufferedFile {
  BufferedFile* next;
  int16_t handle;
  BufferPool* pool;
  int16_t block_size;  // the file's first two bytes
};

BufferPool* lrucreate(int16_t buffer_size, int16_t count);
int lruaddbufs(BufferPool* pool, int16_t count);
int lrurmbufs(BufferPool* pool, int16_t count);
int lrufree(BufferPool* pool);

BufferedFile* lruopen(const char* path, BufferPool* pool);
// Flushes, then closes. Buffers of the file are emptied; one still pinned is
// detached (never found nor written again) and gives -1 with lruerrno 6. When
// the flush fails, the file's buffers are dropped unwritten and the file is
// closed all the same (-1, lruerrno 4).
int lruclose(BufferedFile* file);
// Closes without writing anything: the file's buffers are dropped as above.
// 1, or -1 with lruerrno 8 (file not live) or 4 (close failed).
int lrudiscard(BufferedFile* file);
int lruflush(BufferedFile* file);

// Pins a block: its data, or null. Each pin needs one lrurelease or lruput
// with the same pointer and file.
uint8_t* lruget(BufferedFile* file, int32_t block);
int lrurelease(BufferedFile* file, uint8_t* data);
int lruput(BufferedFile* file, uint8_t* data, int16_t write_now);

// For tests: the live lists and the buffer behind a data pointer.
BufferPool* lrupools();
BufferedFile* lrufiles();
PoolBuffer* lrubuffer(BufferPool* pool, const uint8_t* data);
