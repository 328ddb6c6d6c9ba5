// SPDX-License-Identifier: BSD-3-Clause
// The executable-memory pool.
//
// Layout. A chunk is a run of blocks that tiles it exactly, followed by an
// 8-byte end marker in its last 8 bytes. Every block (and the end marker)
// starts with two 32-bit words: block_size (total size, header included, of a
// block in use; 0 for a free block; 1 for the end marker) and prev_block_size
// (size of the preceding block of the same chunk, 0 for the first block).
// The caller's memory follows the header. A free block also holds its links
// in the single free list and its real size, so a block is never smaller than
// 64 bytes. The size words at both ends let exec_free merge with either
// neighbour in constant time.
//
// Keep rule. A chunk that becomes wholly free is returned at once only when
// the pool would still hold more than one and a half times the bytes in use;
// otherwise it is kept, which avoids returning and re-obtaining chunks on
// alternating compile/free cycles. exec_free_unused returns all such chunks.
#include "jit/exec_alloc.h"

#include <atomic>

#include "jit/platform.h"
#include "tavix.h"

namespace tavix {

namespace {

struct block_header {
  uint32_t block_size;
  uint32_t prev_block_size;
};

struct free_block {
  block_header header;  // block_size == 0
  free_block *next_free;
  free_block *prev_free;
  uint32_t free_size;
};

constexpr uint32_t END_MARKER = 1;
constexpr size_t HEADER_SIZE = sizeof(block_header);  // 8
constexpr size_t MIN_BLOCK = 64;
// Sizes up to this are served by the smallest block.
constexpr size_t SMALL_REQUEST = 56;
// A free block is split only when more than this is left over.
constexpr size_t SPLIT_SLACK = 64;

static_assert(HEADER_SIZE == 8);
static_assert(sizeof(free_block) <= MIN_BLOCK);

// Pool state; every field is guarded by exec_alloc_lock.
free_block *free_list_head = nullptr;
size_t bytes_in_use = 0;
size_t bytes_in_chunks = 0;
size_t chunk_count = 0;
void *volatile exec_alloc_lock = nullptr;
std::atomic<bool> refuse_chunks{false};

uint8_t *bytes(void *p) {
  return static_cast<uint8_t *>(p);
}
block_header *header_at(void *p) {
  return static_cast<block_header *>(p);
}
free_block *free_at(void *p) {
  return static_cast<free_block *>(p);
}

void list_insert(free_block *b) {
  b->next_free = free_list_head;
  b->prev_free = nullptr;
  if (free_list_head != nullptr) free_list_head->prev_free = b;
  free_list_head = b;
}

void list_unlink(free_block *b) {
  if (b->next_free != nullptr) b->next_free->prev_free = b->prev_free;
  if (b->prev_free != nullptr)
    b->prev_free->next_free = b->next_free;
  else
    free_list_head = b->next_free;
}

// A free block that starts its chunk and is followed by the end marker: the
// chunk holds nothing in use. Its chunk size is free_size + 8.
bool is_whole_chunk(free_block *b) {
  return b->header.prev_block_size == 0 &&
         header_at(bytes(b) + b->free_size)->block_size == END_MARKER;
}

void release_chunk(free_block *b) {
  bytes_in_chunks -= b->free_size;
  --chunk_count;
  list_unlink(b);
  platform_exec_release(b, b->free_size + HEADER_SIZE);
}

class pool_lock {
 public:
  pool_lock() : locked_(platform_lazy_mutex_lock(&exec_alloc_lock)) {}
  ~pool_lock() {
    if (locked_) platform_lazy_mutex_unlock(&exec_alloc_lock);
  }
  pool_lock(const pool_lock &) = delete;
  pool_lock &operator=(const pool_lock &) = delete;
  bool locked() const { return locked_; }

 private:
  bool locked_;
};

}  // namespace

void *exec_alloc(size_t size) {
  size_t request;
  if (size < SMALL_REQUEST) {
    request = MIN_BLOCK;
  } else {
    // Size plus header, rounded up to 8; a request no chunk could hold fails.
    if (size > UINT32_MAX - EXEC_CHUNK_UNIT - 2 * HEADER_SIZE) return nullptr;
    request = (size + HEADER_SIZE + 7) & ~static_cast<size_t>(7);
  }

  pool_lock lock;
  if (!lock.locked()) return nullptr;

  for (free_block *b = free_list_head; b != nullptr; b = b->next_free) {
    if (b->free_size < request) continue;
    uint8_t *block;
    if (b->free_size > request + SPLIT_SLACK) {
      // Cut the block in use from the end; the free part keeps its place.
      b->free_size -= static_cast<uint32_t>(request);
      block = bytes(b) + b->free_size;
      header_at(block)->prev_block_size = b->free_size;
      header_at(block + request)->prev_block_size = static_cast<uint32_t>(request);
    } else {
      list_unlink(b);
      request = b->free_size;
      block = bytes(b);
    }
    bytes_in_use += request;
    header_at(block)->block_size = static_cast<uint32_t>(request);
    return block + HEADER_SIZE;
  }

  size_t chunk_size = (request + HEADER_SIZE + EXEC_CHUNK_UNIT - 1) & ~(EXEC_CHUNK_UNIT - 1);
  if (refuse_chunks.load(std::memory_order_relaxed)) return nullptr;
  uint8_t *chunk = bytes(platform_exec_obtain(chunk_size));
  if (chunk == nullptr) return nullptr;
  ++chunk_count;

  size_t usable = chunk_size - HEADER_SIZE;
  bytes_in_chunks += usable;
  size_t last_size;
  header_at(chunk)->prev_block_size = 0;
  if (usable > request + SPLIT_SLACK) {
    header_at(chunk)->block_size = static_cast<uint32_t>(request);
    bytes_in_use += request;
    free_block *rest = free_at(chunk + request);
    rest->header.block_size = 0;
    rest->header.prev_block_size = static_cast<uint32_t>(request);
    rest->free_size = static_cast<uint32_t>(usable - request);
    list_insert(rest);
    last_size = usable - request;
  } else {
    header_at(chunk)->block_size = static_cast<uint32_t>(usable);
    bytes_in_use += usable;
    last_size = usable;
  }
  block_header *end = header_at(chunk + usable);
  end->block_size = END_MARKER;
  end->prev_block_size = static_cast<uint32_t>(last_size);
  return chunk + HEADER_SIZE;
}

void exec_free(void *ptr) {
  if (ptr == nullptr) return;
  pool_lock lock;
  if (!lock.locked()) return;  // cannot happen: the lock exists once memory was handed out

  uint8_t *block = bytes(ptr) - HEADER_SIZE;
  uint32_t size = header_at(block)->block_size;
  bytes_in_use -= size;

  free_block *current;
  block_header *prev = header_at(block - header_at(block)->prev_block_size);
  if (prev->block_size == 0) {
    current = free_at(prev);
    current->free_size += size;
    header_at(bytes(current) + current->free_size)->prev_block_size = current->free_size;
  } else {
    current = free_at(block);
    current->header.block_size = 0;
    current->free_size = size;
    list_insert(current);
  }

  block_header *after = header_at(bytes(current) + current->free_size);
  if (after->block_size == 0) {
    free_block *next = free_at(after);
    list_unlink(next);
    current->free_size += next->free_size;
    header_at(bytes(current) + current->free_size)->prev_block_size = current->free_size;
  }

  if (is_whole_chunk(current) && bytes_in_chunks - current->free_size > (bytes_in_use * 3) / 2) {
    release_chunk(current);
  }
}

void exec_free_unused() {
  pool_lock lock;
  if (!lock.locked()) return;
  free_block *b = free_list_head;
  while (b != nullptr) {
    free_block *next = b->next_free;
    if (is_whole_chunk(b)) release_chunk(b);
    b = next;
  }
}

exec_pool_stats exec_stats() {
  pool_lock lock;
  return exec_pool_stats{bytes_in_use, bytes_in_chunks, chunk_count};
}

void exec_refuse_new_chunks(bool refuse) {
  refuse_chunks.store(refuse, std::memory_order_relaxed);
}

}  // namespace tavix

// The general context plays no part: the pool is process-wide.
extern "C" TAVIX_EXPORT void tavix_jit_free_unused_memory_8(tavix_general_context * /*gcontext*/) {
  tavix::exec_free_unused();
}
