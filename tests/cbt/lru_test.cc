// The block buffer pool on real files: recency order, pin counts, reuse,
// write-back, and handles that are no longer live.
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "cbt/lru.h"
#include "platform/bytes.h"
#include "platform/fault.h"
#include "tests/cbt/cbt_fixture.h"
#include "tests/support/test_support.h"

namespace {

// Runs the buffer pool against small files in a temporary directory, following blocks from get to
// hand-back. A test makes a pool, opens a file on it, pins blocks with lruget and returns them
// with lrurelease or lruput, then looks at the pointers, the pin counts, the chain from lru to
// mru, lruerrno and the bytes on disk. Pointer equality shows which buffer was reused, and armed
// faults make a chosen host call fail or fall short. Open files, pools and faults outlive a test
// body, so the fixture clears them around each test.
constexpr int kBlock = 64;

using cbt_test::open_descriptors;

// A file of `blocks` blocks of 64 bytes; block n is filled with the byte
// 0x10 + n, except the block-size word at the start of block 0.
Bytes blocks_file(int blocks, int block_size = kBlock) {
  Bytes bytes;
  for (int n = 0; n < blocks; ++n) bytes.insert(bytes.end(), size_t(block_size), uint8_t(0x10 + n));
  // Has to follow the fill, since it overwrites the first two bytes of block 0 with the size that
  // lruopen reads. At least one block is needed for it.
  put_i16(bytes.data(), block_size);
  return bytes;
}

class CbtLruTest : public testing::Test {
 protected:
  void SetUp() override {
    clear_faults();
    path_ = dir_ / "BLOCKS.DAT";
    write_bytes(path_, blocks_file(8));
  }
  void TearDown() override {
    // A fault still armed, such as the lasting write failure in
    // ReuseSkipsABufferWhoseWriteBackFails, would otherwise hit the write-backs below. Files go
    // before pools because closing flushes through the pool. The loops end even when blocks are
    // still pinned, as a close that returns -1 still takes the file off its list.
    clear_faults();
    while (lrufiles()) lruclose(lrufiles());
    while (lrupools()) lrufree(lrupools());
  }
  BufferPool* pool(int count, int size = kBlock) {
    // The argument order is reversed here: lrucreate takes the size first, this helper the count.
    // ASSERT macros need a void function, so a null pool is recorded as a failure and still
    // returned.
    BufferPool* p = lrucreate(int16_t(size), int16_t(count));
    EXPECT_NE(nullptr, p);
    return p;
  }
  BufferedFile* open(BufferPool* p, const std::string& path = "") {
    // An empty path stands for the fixture's own eight-block file.
    BufferedFile* f = lruopen((path.empty() ? path_ : path).c_str(), p);
    EXPECT_NE(nullptr, f);
    return f;
  }
  TempDir dir_;
  std::string path_;
};

TEST_F(CbtLruTest, ReadsBlocksAtTheirOffsets) {
  BufferedFile* f = open(pool(3));
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(kBlock, f->block_size);
  // Block 3 covers bytes 192 to 255, all 0x13, so checking its first and last byte shows up an
  // offset that is off by even one. Block 0 is left out because its first bytes hold the size
  // word.
  for (int32_t n : {3, 1, 7}) {
    uint8_t* data = lruget(f, n);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(0x10 + n, data[0]);
    EXPECT_EQ(0x10 + n, data[kBlock - 1]);
    EXPECT_EQ(1, lrurelease(f, data));
  }
}

TEST_F(CbtLruTest, NewBuffersAreEmptyAndZeroed) {
  BufferPool* p = pool(3);
  int count = 0;
  for (PoolBuffer* b = p->lru; b; b = b->more_recent, ++count) {
    EXPECT_EQ(0, b->pins);
    EXPECT_EQ(-1, b->handle);
    // Empty is marked by -1, as 0 is a real block number.
    EXPECT_EQ(-1, b->block);
    EXPECT_EQ(0, b->dirty);
    for (int i = 0; i < kBlock; ++i) ASSERT_EQ(0, b->data[i]);
  }
  EXPECT_EQ(3, count);
  EXPECT_EQ(0, lruerrno);
}

TEST_F(CbtLruTest, SixthPinInAPoolOfFiveFails) {
  BufferedFile* f = open(pool(5));
  // Nothing is released, so all five buffers stay pinned and the sixth get has none to take over.
  for (int32_t n = 1; n <= 5; ++n) ASSERT_NE(nullptr, lruget(f, n));
  EXPECT_EQ(nullptr, lruget(f, 6));
  EXPECT_EQ(kLruNoBuffer, lruerrno);
}

TEST_F(CbtLruTest, PinnedTwiceStaysPinnedAfterOneRelease) {
  BufferPool* p = pool(2);
  BufferedFile* f = open(p);
  uint8_t* first = lruget(f, 1);
  uint8_t* again = lruget(f, 1);
  ASSERT_EQ(first, again);
  // Both gets share one buffer but each adds a pin, so two releases are needed before it may be
  // reused.
  EXPECT_EQ(2, lrubuffer(p, first)->pins);
  ASSERT_EQ(1, lrurelease(f, first));
  EXPECT_EQ(1, lrubuffer(p, first)->pins);
  uint8_t* two = lruget(f, 2);
  ASSERT_EQ(1, lrurelease(f, two));
  // Only block 2's buffer is free, so block 3 must take it.
  uint8_t* three = lruget(f, 3);
  EXPECT_EQ(two, three);
  EXPECT_EQ(0x11, first[0]);
  EXPECT_EQ(nullptr, lruget(f, 4));  // both pinned now
  EXPECT_EQ(kLruNoBuffer, lruerrno);
}

TEST_F(CbtLruTest, ReusesTheLeastRecentlyUsedBuffer) {
  BufferedFile* f = open(pool(3));
  uint8_t* data[4] = {};
  for (int32_t n = 1; n <= 3; ++n) {
    data[n] = lruget(f, n);
    ASSERT_EQ(1, lrurelease(f, data[n]));
  }
  // The chain now runs 1, 2, 3 from oldest to newest with no buffer empty, so block 4 takes over
  // the buffer of block 1.
  uint8_t* four = lruget(f, 4);
  EXPECT_EQ(data[1], four);
  ASSERT_EQ(1, lrurelease(f, four));
  // Block 1 is no longer held: it is read from the file again (changed on
  // disk meanwhile) into the buffer of block 2, now the oldest.
  Bytes bytes = read_bytes(path_);
  // Offset 64 is the first byte of block 1, which was 0x11. Reading 0x77 later proves that the
  // block came from disk.
  bytes[kBlock] = 0x77;
  write_bytes(path_, bytes);
  uint8_t* one = lruget(f, 1);
  EXPECT_EQ(data[2], one);
  EXPECT_EQ(0x77, one[0]);
  ASSERT_EQ(1, lrurelease(f, one));
  // Block 3 is still held and found without a read.
  EXPECT_EQ(data[3], lruget(f, 3));
}

// Which hand-back moves a buffer to the most-recently-used end: block 1 is
// pinned first and handed back last, after blocks 2 and 3. A release or a
// put moves it, so block 4 takes the buffer of block 2; a put whose write
// fails leaves it where it was, the oldest, so block 4 takes it.
TEST_F(CbtLruTest, HandBacksMoveTheBufferUnlessTheWriteFails) {
  const struct {
    const char* name;
    // Lambdas without captures convert to this plain pointer, which lets the two-argument release
    // and the three-argument put share one table.
    int (*hand_back)(BufferedFile*, uint8_t*);
    bool write_fails;
    int32_t replaced;
  } cases[] = {
      {"release", [](BufferedFile* f, uint8_t* d) { return lrurelease(f, d); }, false, 2},
      {"put now", [](BufferedFile* f, uint8_t* d) { return lruput(f, d, 1); }, false, 2},
      {"put later", [](BufferedFile* f, uint8_t* d) { return lruput(f, d, 0); }, false, 2},
      {"put now, write fails", [](BufferedFile* f, uint8_t* d) { return lruput(f, d, 1); }, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BufferPool* p = pool(3);
    BufferedFile* f = open(p);
    uint8_t* data[4] = {};
    for (int32_t n = 1; n <= 3; ++n) data[n] = lruget(f, n);
    ASSERT_EQ(1, lrurelease(f, data[2]));
    ASSERT_EQ(1, lrurelease(f, data[3]));
    if (c.write_fails) arm_fault(HostCall::write, 1, EIO);
    EXPECT_EQ(c.write_fails ? -1 : 1, c.hand_back(f, data[1]));
    clear_faults();
    // In the failing case this also shows that the put gave up its pin: a buffer still pinned
    // could not go to block 4.
    EXPECT_EQ(data[c.replaced], lruget(f, 4));
    // Block 4 is still pinned, so this close returns -1, which is left unchecked. The file and
    // pool go all the same, and the next case starts with its own.
    lruclose(f);
    lrufree(p);
  }
}

TEST_F(CbtLruTest, AddedBuffersAreUsedFirst) {
  BufferPool* p = pool(1);
  BufferedFile* f = open(p);
  uint8_t* one = lruget(f, 1);
  ASSERT_EQ(1, lrurelease(f, one));
  EXPECT_EQ(2, lruaddbufs(p, 2));
  uint8_t* two = lruget(f, 2);
  EXPECT_NE(one, two);
  ASSERT_EQ(1, lrurelease(f, two));
  EXPECT_EQ(one, lruget(f, 1));
}

TEST_F(CbtLruTest, RemovesOnlyUnpinnedBuffers) {
  BufferPool* p = pool(3);
  BufferedFile* f = open(p);
  ASSERT_NE(nullptr, lruget(f, 1));
  // Three are asked for, but block 1 is pinned, so two go and the count says so. Falling short is
  // not an error: lruerrno stays 0.
  EXPECT_EQ(2, lrurmbufs(p, 3));
  EXPECT_EQ(0, lruerrno);
  EXPECT_EQ(p->lru, p->mru);
  EXPECT_EQ(1, p->lru->block);
}

TEST_F(CbtLruTest, OpenChecksTheBlockSize) {
  const struct {
    int16_t size;
    int16_t buffer;
    bool opens;
  } cases[] = {{512, 512, true}, {1024, 512, false}, {513, 512, false}, {0, 512, false}, {-512, 512, false},
               {2, 512, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // The file is shorter than a block of 1024, yet that case expects kLruBlockSize and not
    // kLruIo. A size must be positive and no larger than the pool's buffers; a smaller one, such
    // as 2 in buffers of 512, is accepted.
    Bytes bytes(600, 0);
    put_i16(bytes.data(), c.size);
    write_bytes(path_, bytes);
    BufferPool* p = pool(2, c.buffer);
    int before = open_descriptors();
    BufferedFile* f = lruopen(path_.c_str(), p);
    if (c.opens) {
      ASSERT_NE(nullptr, f);
      EXPECT_EQ(c.size, f->block_size);
      EXPECT_EQ(0, lruerrno);
      EXPECT_EQ(1, lruclose(f));
    } else {
      EXPECT_EQ(nullptr, f);
      EXPECT_EQ(kLruBlockSize, lruerrno);
    }
    // A refused open must also close the descriptor through which it read the size word.
    EXPECT_EQ(before, open_descriptors());
    lrufree(p);
  }
}

TEST_F(CbtLruTest, OpenFailsOnMissingOrTinyFiles) {
  BufferPool* p = pool(2);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {{"EMPTY.DAT", {}}, {"ONE.DAT", {0x40}}};
  // Both files are too short for the two-byte size word, so the failure is one of reading, kLruIo,
  // and not a bad block size.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir_ / c.name, c.bytes);
    int before = open_descriptors();
    EXPECT_EQ(nullptr, lruopen((dir_ / c.name).c_str(), p));
    EXPECT_EQ(kLruIo, lruerrno);
    EXPECT_EQ(before, open_descriptors());
  }
  EXPECT_EQ(nullptr, lruopen((dir_ / "MISSING.DAT").c_str(), p));
  EXPECT_EQ(kLruIo, lruerrno);
  EXPECT_EQ(nullptr, lrufiles());
}

TEST_F(CbtLruTest, BlocksPastTheEndCannotBeGot) {
  Bytes bytes = blocks_file(3);
  // Leaves 192 - 10 = 182 bytes. Block 2 starts at 128 and has 54 of its 64 bytes.
  bytes.resize(bytes.size() - 10);  // block 2 partly, block 3 wholly beyond the end
  write_bytes(path_, bytes);
  BufferPool* p = pool(2);
  BufferedFile* f = open(p);
  // Block -1 must not be taken for an empty buffer, which carries the same number. Block
  // 0x7fffffff lies at an offset far beyond 32 bits, which must not wrap round to a valid one.
  for (int32_t n : {2, 3, 100, -1, 0x7fffffff}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(nullptr, lruget(f, n));
    EXPECT_EQ(kLruIo, lruerrno);
  }
  // The failed reads left every buffer empty and unpinned.
  for (PoolBuffer* b = p->lru; b; b = b->more_recent) {
    EXPECT_EQ(0, b->pins);
    EXPECT_EQ(-1, b->block);
  }
  // Five gets failed on a pool of two, so a pin lost in any two of them would leave no buffer for
  // this one.
  EXPECT_NE(nullptr, lruget(f, 1));
}

TEST_F(CbtLruTest, PutWritesNowOrLater) {
  BufferedFile* f = open(pool(2));
  uint8_t* one = lruget(f, 1);
  one[5] = 0xA1;
  ASSERT_EQ(1, lruput(f, one, 1));
  EXPECT_EQ(0xA1, read_bytes(path_)[kBlock + 5]);

  uint8_t* two = lruget(f, 2);
  two[5] = 0xA2;
  ASSERT_EQ(1, lruput(f, two, 0));
  // With 0 as the last argument the put only marks the buffer dirty; the file shows the old 0x12
  // until the flush.
  EXPECT_EQ(0x12, read_bytes(path_)[2 * kBlock + 5]);
  ASSERT_EQ(1, lruflush(f));
  EXPECT_EQ(0xA2, read_bytes(path_)[2 * kBlock + 5]);

  // A dirty buffer is written back before it is reused.
  uint8_t* three = lruget(f, 3);
  three[5] = 0xA3;
  ASSERT_EQ(1, lruput(f, three, 0));
  // Two gets are needed: block 4 takes the older buffer, that of block 2, and only block 5 pushes
  // out block 3.
  for (int32_t n = 4; n <= 5; ++n) ASSERT_EQ(1, lrurelease(f, lruget(f, n)));
  EXPECT_EQ(0xA3, read_bytes(path_)[3 * kBlock + 5]);
}

TEST_F(CbtLruTest, FreeWritesDirtyBuffersBack) {
  BufferPool* p = pool(2);
  BufferedFile* f = open(p);
  uint8_t* one = lruget(f, 1);
  one[0] = 0xB1;
  ASSERT_EQ(1, lruput(f, one, 0));
  EXPECT_EQ(1, lrufree(p));
  EXPECT_EQ(0xB1, read_bytes(path_)[kBlock]);
  // The file is still open, but its pool is gone, hence kLruNoPool and not kLruNoFile.
  EXPECT_EQ(nullptr, lruget(f, 1));
  EXPECT_EQ(kLruNoPool, lruerrno);
  EXPECT_EQ(-1, lruclose(f));  // closed and freed all the same
  EXPECT_EQ(nullptr, lrufiles());
}

TEST_F(CbtLruTest, FailedWritesAreReported) {
  BufferPool* p = pool(2);
  BufferedFile* f = open(p);
  uint8_t* one = lruget(f, 1);
  one[0] = 0xC1;
  arm_fault(HostCall::write, 1, EIO);
  EXPECT_EQ(-1, lruput(f, one, 1));
  EXPECT_EQ(kLruIo, lruerrno);
  // A failed put still drops the pin, so the caller must not hand the block back again.
  EXPECT_EQ(0, lrubuffer(p, one)->pins);

  uint8_t* two = lruget(f, 2);
  ASSERT_EQ(1, lruput(f, two, 0));
  arm_fault(HostCall::write, 1, EIO);
  EXPECT_EQ(-1, lruflush(f));
  EXPECT_EQ(kLruIo, lruerrno);
  // The buffer stays dirty after the failed flush, which is what lets the next flush write it.
  EXPECT_EQ(1, lrubuffer(p, two)->dirty);
  EXPECT_EQ(1, lruflush(f));
  EXPECT_EQ(0, lrubuffer(p, two)->dirty);

  ASSERT_EQ(1, lruput(f, lruget(f, 2), 0));
  arm_fault(HostCall::write, 1, EIO);
  // Unlike a flush, freeing cannot be tried again: the pool is gone although the result is -1.
  EXPECT_EQ(-1, lrufree(p));
  EXPECT_EQ(kLruIo, lruerrno);
  EXPECT_EQ(nullptr, lrupools());
}

TEST_F(CbtLruTest, ReuseSkipsABufferWhoseWriteBackFails) {
  BufferPool* p = pool(2);
  BufferedFile* f = open(p);
  uint8_t* one = lruget(f, 1);
  ASSERT_EQ(1, lruput(f, one, 0));
  ASSERT_EQ(1, lrurelease(f, lruget(f, 2)));
  // Block 1 is the oldest and dirty, so the get tries to write it back first. When that fails it
  // moves on to the clean buffer of block 2 and succeeds.
  arm_fault(HostCall::write, 1, EIO);
  uint8_t* three = lruget(f, 3);
  EXPECT_NE(one, three);  // block 1 stays dirty and held
  EXPECT_EQ(1, lrubuffer(p, one)->dirty);
  EXPECT_EQ(1, lrubuffer(p, one)->block);
  ASSERT_EQ(1, lrurelease(f, three));
  // This fault lasts, so block 1 can never be written back. With block 3 pinned, the get of block
  // 4 ends in kLruNoBuffer, not in the write's kLruIo.
  arm_fault(HostCall::write, 1, EIO, true);
  ASSERT_NE(nullptr, lruget(f, 3));  // found without reuse
  EXPECT_EQ(nullptr, lruget(f, 4));  // nothing else can be had
  EXPECT_EQ(kLruNoBuffer, lruerrno);
}

TEST_F(CbtLruTest, CloseWithAPinnedBlockDetachesIt) {
  BufferPool* p = pool(2);
  BufferedFile* f = open(p);
  uint8_t* stale = lruget(f, 1);
  int before = open_descriptors();
  EXPECT_EQ(-1, lruclose(f));
  EXPECT_EQ(kLruPinned, lruerrno);
  EXPECT_EQ(before - 1, open_descriptors());
  // The next file very likely gets the same handle number: its block 1 must
  // come from its own bytes, never from the stale buffer.
  std::string other = dir_ / "OTHER.DAT";
  Bytes bytes = blocks_file(3);
  bytes[kBlock] = 0xEE;
  write_bytes(other, bytes);
  BufferedFile* g = open(p, other);
  uint8_t* one = lruget(g, 1);
  ASSERT_NE(nullptr, one);
  EXPECT_NE(stale, one);
  EXPECT_EQ(0xEE, one[0]);
  EXPECT_EQ(0x11, stale[0]);
  // The detached buffer belongs to no file now, so it cannot be handed back through the new one
  // either.
  EXPECT_EQ(-1, lrurelease(g, stale));
  EXPECT_EQ(kLruNoFile, lruerrno);
  EXPECT_EQ(1, lrurelease(g, one));
  EXPECT_EQ(1, lruclose(g));
}

TEST_F(CbtLruTest, FailedFlushAtCloseDropsTheDirtyBlocks) {
  BufferPool* p = pool(2);
  BufferedFile* f = open(p);
  uint8_t* one = lruget(f, 1);
  one[0] = 0xD1;
  ASSERT_EQ(1, lruput(f, one, 0));
  arm_fault(HostCall::write, 1, EIO);
  int before = open_descriptors();
  EXPECT_EQ(-1, lruclose(f));
  EXPECT_EQ(kLruIo, lruerrno);
  EXPECT_EQ(before - 1, open_descriptors());
  std::string other = dir_ / "OTHER.DAT";
  write_bytes(other, blocks_file(3));
  BufferedFile* g = open(p, other);
  ASSERT_NE(nullptr, g);
  // Freeing writes dirty buffers back. Had the 0xD1 block survived the failed close, it could land
  // in the other file if that file got the same handle number.
  EXPECT_EQ(1, lrufree(p));
  EXPECT_EQ(blocks_file(3), read_bytes(other));
  EXPECT_EQ(0x11, read_bytes(path_)[kBlock]);
  lruclose(g);
}

TEST_F(CbtLruTest, ClosedFilesAndFreedPoolsAreRefused) {
  BufferPool* p = pool(2);
  BufferedFile* f = open(p);
  uint8_t* one = lruget(f, 1);
  ASSERT_EQ(1, lrurelease(f, one));
  ASSERT_EQ(1, lruclose(f));
  EXPECT_EQ(nullptr, lruget(f, 1));
  EXPECT_EQ(kLruNoFile, lruerrno);
  EXPECT_EQ(-1, lrurelease(f, one));
  EXPECT_EQ(kLruNoFile, lruerrno);
  EXPECT_EQ(-1, lruput(f, one, 1));
  EXPECT_EQ(kLruNoFile, lruerrno);
  EXPECT_EQ(-1, lruflush(f));
  EXPECT_EQ(kLruNoFile, lruerrno);
  EXPECT_EQ(-1, lruclose(f));
  EXPECT_EQ(kLruNoFile, lruerrno);
  EXPECT_EQ(nullptr, lruget(nullptr, 1));
  EXPECT_EQ(kLruNoFile, lruerrno);

  ASSERT_EQ(1, lrufree(p));
  // These two calls return a count, so 0 alone does not tell a refusal from nothing done; lruerrno
  // does.
  EXPECT_EQ(0, lruaddbufs(p, 1));
  EXPECT_EQ(kLruNoPool, lruerrno);
  EXPECT_EQ(0, lrurmbufs(p, 1));
  EXPECT_EQ(kLruNoPool, lruerrno);
  EXPECT_EQ(-1, lrufree(p));
  EXPECT_EQ(kLruNoPool, lruerrno);
  EXPECT_EQ(nullptr, lruopen(path_.c_str(), p));
  EXPECT_EQ(kLruNoPool, lruerrno);
}

TEST_F(CbtLruTest, HandingBackAPointerTwiceChangesNothing) {
  BufferPool* p = pool(2);
  BufferedFile* f = open(p);
  uint8_t* one = lruget(f, 1);
  ASSERT_EQ(1, lrurelease(f, one));
  EXPECT_EQ(-1, lrurelease(f, one));
  EXPECT_EQ(kLruNoFile, lruerrno);
  // The second release must not take the count below zero.
  EXPECT_EQ(0, lrubuffer(p, one)->pins);
  // Only the start of a buffer's data identifies it; a pointer into the middle is refused.
  EXPECT_EQ(-1, lrurelease(f, one + 1));
}

TEST_F(CbtLruTest, ShortTransfersFail) {
  BufferedFile* f = open(pool(2));
  // A short transfer is no error to the host, so the pool has to compare the count with the block
  // size itself. The get that follows succeeds, which shows that the partly read block was not
  // kept as block 1.
  arm_short_transfer(HostCall::read, 1, kBlock - 1);
  EXPECT_EQ(nullptr, lruget(f, 1));
  EXPECT_EQ(kLruIo, lruerrno);
  uint8_t* one = lruget(f, 1);
  ASSERT_NE(nullptr, one);
  arm_short_transfer(HostCall::write, 1, 3);
  EXPECT_EQ(-1, lruput(f, one, 1));
  EXPECT_EQ(kLruIo, lruerrno);
}

}  // namespace
