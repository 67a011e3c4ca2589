// The block buffer pool: raw block transfer (blk*) and the pool of buffers
// kept in least-recently-used order (lru*).
#include "cbt/lru.h"

#include <cstdint>
#include <cstdlib>

#include "platform/bytes.h"
#include "platform/platform.h"

int16_t lruerrno = 0;

static BufferPool* live_pools = nullptr;
static BufferedFile* live_files = nullptr;

// Block n lies at n times the block size. Offsets are formed in 64 bits and
// refused past the signed 32-bit range rather than left to wrap, so a wild
// block number from a damaged link can only fail.
static long blkoffset(int32_t block, int16_t size) {
  if (block < 0 || size <= 0) return -1;
  int64_t offset = int64_t(block) * int64_t(size);
  if (offset > INT32_MAX) return -1;
  return long(offset);
}

// Raw block transfer at block * size: 1, or -1 when the seek misses the
// offset or fewer than size bytes move.
static int blkread(int16_t handle, int32_t block, int16_t size, uint8_t* destination) {
  long offset = blkoffset(block, size);
  if (offset < 0 || seek_file(handle, offset, SeekFrom::start) != offset) return -1;
  return read_file(handle, destination, size) == size ? 1 : -1;
}

static int blkwrite(int16_t handle, int32_t block, int16_t size, const uint8_t* source) {
  long offset = blkoffset(block, size);
  if (offset < 0 || seek_file(handle, offset, SeekFrom::start) != offset) return -1;
  return write_file(handle, source, size) == size ? 1 : -1;
}

static bool pool_live(const BufferPool* pool) {
  for (BufferPool* p = live_pools; p; p = p->next)
    if (p == pool) return true;
  return false;
}

static bool file_live(const BufferedFile* file) {
  for (BufferedFile* f = live_files; f; f = f->next)
    if (f == file) return true;
  return false;
}

// The checks every file operation starts with: 8 for the file, 1 for its pool.
static bool file_usable(const BufferedFile* file) {
  if (!file_live(file)) {
    lruerrno = kLruNoFile;
    return false;
  }
  if (!pool_live(file->pool)) {
    lruerrno = kLruNoPool;
    return false;
  }
  return true;
}

static void unlink_buffer(BufferPool* pool, PoolBuffer* b) {
  if (b->less_recent) b->less_recent->more_recent = b->more_recent;
  else pool->lru = b->more_recent;
  if (b->more_recent) b->more_recent->less_recent = b->less_recent;
  else pool->mru = b->less_recent;
  b->more_recent = b->less_recent = nullptr;
}

static void touch(BufferPool* pool, PoolBuffer* b) {
  if (pool->mru == b) return;
  unlink_buffer(pool, b);
  b->less_recent = pool->mru;
  if (pool->mru) pool->mru->more_recent = b;
  else pool->lru = b;
  pool->mru = b;
}

static void empty_buffer(PoolBuffer* b) {
  b->dirty = 0;
  b->handle = -1;
  b->block = -1;
}

// The oldest unpinned buffer, written back first when dirty; a buffer whose
// write-back fails keeps its block and the scan goes on. Null with lruerrno 3.
static PoolBuffer* lruchoose(BufferPool* pool) {
  lruerrno = kLruOk;
  for (PoolBuffer* b = pool->lru; b; b = b->more_recent) {
    if (b->pins != 0) continue;
    if (b->dirty && blkwrite(b->handle, b->block, b->block_size, b->data) != 1) {
      lruerrno = kLruIo;
      continue;
    }
    empty_buffer(b);
    return b;
  }
  lruerrno = kLruNoBuffer;
  return nullptr;
}

BufferPool* lrucreate(int16_t buffer_size, int16_t count) {
  lruerrno = kLruOk;
  // A negative size would turn into a huge allocation.
  if (buffer_size < 0) {
    lruerrno = kLruNoMemory;
    return nullptr;
  }
  BufferPool* pool = static_cast<BufferPool*>(std::calloc(1, sizeof(BufferPool)));
  if (!pool) {
    lruerrno = kLruNoMemory;
    return nullptr;
  }
  pool->buffer_size = buffer_size;
  pool->next = live_pools;
  live_pools = pool;
  int added = lruaddbufs(pool, count);
  if (added < count) {
    lrurmbufs(pool, int16_t(added));
    lrufree(pool);
    lruerrno = kLruNoMemory;
    return nullptr;
  }
  return pool;
}

int lruaddbufs(BufferPool* pool, int16_t count) {
  if (!pool_live(pool)) {
    lruerrno = kLruNoPool;
    return 0;
  }
  lruerrno = kLruOk;
  int added = 0;
  for (; added < count; ++added) {
    // The data area ends the allocation, so a read past it is a read past
    // the allocation.
    void* memory = std::calloc(1, sizeof(PoolBuffer) + size_t(pool->buffer_size));
    if (!memory) {
      lruerrno = kLruNoMemory;
      break;
    }
    PoolBuffer* b = static_cast<PoolBuffer*>(memory);
    b->data = static_cast<uint8_t*>(memory) + sizeof(PoolBuffer);
    empty_buffer(b);
    b->more_recent = pool->lru;
    if (pool->lru) pool->lru->less_recent = b;
    else pool->mru = b;
    pool->lru = b;
  }
  return added;
}

int lrurmbufs(BufferPool* pool, int16_t count) {
  if (!pool_live(pool)) {
    lruerrno = kLruNoPool;
    return 0;
  }
  int removed = 0;
  for (; removed < count; ++removed) {
    PoolBuffer* b = lruchoose(pool);
    if (!b) break;
    unlink_buffer(pool, b);
    std::free(b);
  }
  lruerrno = kLruOk;
  return removed;
}

int lrufree(BufferPool* pool) {
  if (!pool_live(pool)) {
    lruerrno = kLruNoPool;
    return -1;
  }
  lruerrno = kLruOk;
  PoolBuffer* b = pool->lru;
  while (b) {
    PoolBuffer* next = b->more_recent;
    if (b->dirty && blkwrite(b->handle, b->block, b->block_size, b->data) != 1) lruerrno = kLruIo;
    std::free(b);
    b = next;
  }
  for (BufferPool** p = &live_pools; *p; p = &(*p)->next) {
    if (*p == pool) {
      *p = pool->next;
      break;
    }
  }
  std::free(pool);
  return lruerrno == kLruOk ? 1 : -1;
}

BufferedFile* lruopen(const char* path, BufferPool* pool) {
  // The pool's buffer size is read below, so a pool that is gone is refused
  // rather than read.
  if (!pool_live(pool)) {
    lruerrno = kLruNoPool;
    return nullptr;
  }
  BufferedFile* file = static_cast<BufferedFile*>(std::calloc(1, sizeof(BufferedFile)));
  if (!file) {
    lruerrno = kLruNoMemory;
    return nullptr;
  }
  int handle = path ? open_linked_file(path, OpenMode::read_write) : -1;
  if (handle < 0 || handle > INT16_MAX) {
    if (handle >= 0) close_file(handle);
    std::free(file);
    lruerrno = kLruIo;
    return nullptr;
  }
  file->handle = int16_t(handle);
  file->pool = pool;
  uint8_t size_bytes[2];
  if (blkread(file->handle, 0, 2, size_bytes) != 1) {
    close_file(handle);
    std::free(file);
    lruerrno = kLruIo;
    return nullptr;
  }
  int16_t block_size = get_i16(size_bytes);
  // A size of zero or less would make every transfer meaningless.
  if (block_size <= 0 || pool->buffer_size < block_size) {
    close_file(handle);
    std::free(file);
    lruerrno = kLruBlockSize;
    return nullptr;
  }
  file->block_size = block_size;
  file->next = live_files;
  live_files = file;
  lruerrno = kLruOk;
  return file;
}

// Empties every buffer of the file's handle, dropping unwritten data. A
// pinned one is detached instead: it keeps its pins, so its data stay valid
// for whoever holds them and it is never reused, but with handle and block
// -1 no later file can find it or have it written. True if any was pinned.
static bool detach_buffers(BufferedFile* file) {
  bool pinned = false;
  for (PoolBuffer* b = file->pool->lru; b; b = b->more_recent) {
    if (b->handle != file->handle) continue;
    if (b->pins != 0) pinned = true;
    empty_buffer(b);
  }
  return pinned;
}

static int close_record(BufferedFile* file) {
  int closed = close_file(file->handle);
  for (BufferedFile** f = &live_files; *f; f = &(*f)->next) {
    if (*f == file) {
      *f = file->next;
      break;
    }
  }
  std::free(file);
  return closed;
}

int lruclose(BufferedFile* file) {
  if (lruflush(file) != 1) {
    if (!file_live(file)) return -1;
    int16_t failure = lruerrno;
    if (pool_live(file->pool)) detach_buffers(file);
    close_record(file);
    lruerrno = failure;
    return -1;
  }
  bool pinned = detach_buffers(file);
  int closed = close_record(file);
  if (pinned) {
    lruerrno = kLruPinned;
    return -1;
  }
  if (closed != 0) {
    lruerrno = kLruIo;
    return -1;
  }
  lruerrno = kLruOk;
  return 1;
}

int lrudiscard(BufferedFile* file) {
  if (!file_live(file)) {
    lruerrno = kLruNoFile;
    return -1;
  }
  if (pool_live(file->pool)) detach_buffers(file);
  if (close_record(file) != 0) {
    lruerrno = kLruIo;
    return -1;
  }
  lruerrno = kLruOk;
  return 1;
}

int lruflush(BufferedFile* file) {
  lruerrno = kLruOk;
  if (!file_usable(file)) return -1;
  int result = 1;
  for (PoolBuffer* b = file->pool->lru; b; b = b->more_recent) {
    if (!b->dirty || b->handle != file->handle) continue;
    if (blkwrite(file->handle, b->block, file->block_size, b->data) == 1) {
      b->dirty = 0;
    } else {
      lruerrno = kLruIo;
      result = -1;
    }
  }
  return result;
}

uint8_t* lruget(BufferedFile* file, int32_t block) {
  if (!file_usable(file)) return nullptr;
  lruerrno = kLruOk;
  BufferPool* pool = file->pool;
  PoolBuffer* found = nullptr;
  for (PoolBuffer* b = pool->mru; b; b = b->less_recent) {
    if (b->handle == file->handle && b->block == block) {
      found = b;
      break;
    }
  }
  if (!found) {
    found = lruchoose(pool);
    if (!found) return nullptr;
    if (blkread(file->handle, block, file->block_size, found->data) != 1) {
      lruerrno = kLruIo;
      return nullptr;
    }
    found->handle = file->handle;
    found->block = block;
    found->block_size = file->block_size;
    found->dirty = 0;
  }
  ++found->pins;
  touch(pool, found);
  return found->data;
}

// The pinned buffer of this file behind `data`; null (lruerrno 8) for a
// pointer that is not one, so a stray or doubled hand-back changes nothing.
static PoolBuffer* pinned_buffer(BufferedFile* file, const uint8_t* data) {
  PoolBuffer* b = lrubuffer(file->pool, data);
  if (!b || b->pins <= 0 || b->handle != file->handle) {
    lruerrno = kLruNoFile;
    return nullptr;
  }
  return b;
}

int lrurelease(BufferedFile* file, uint8_t* data) {
  if (!file_usable(file)) return -1;
  PoolBuffer* b = pinned_buffer(file, data);
  if (!b) return -1;
  --b->pins;
  touch(file->pool, b);
  lruerrno = kLruOk;
  return 1;
}

int lruput(BufferedFile* file, uint8_t* data, int16_t write_now) {
  if (!file_usable(file)) return -1;
  PoolBuffer* b = pinned_buffer(file, data);
  if (!b) return -1;
  --b->pins;
  if (write_now) {
    if (blkwrite(b->handle, b->block, file->block_size, b->data) != 1) {
      lruerrno = kLruIo;
      return -1;
    }
    b->dirty = 0;
  } else {
    b->dirty = 1;
  }
  touch(file->pool, b);
  lruerrno = kLruOk;
  return 1;
}

BufferPool* lrupools() { return live_pools; }
BufferedFile* lrufiles() { return live_files; }

PoolBuffer* lrubuffer(BufferPool* pool, const uint8_t* data) {
  if (!data) return nullptr;
  for (PoolBuffer* b = pool->lru; b; b = b->more_recent)
    if (b->data == data) return b;
  return nullptr;
}
