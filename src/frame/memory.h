// SPDX-License-Identifier: BSD-3-Clause
// Memory functions: the (allocate, release, data) triple that every context
// and every object the library allocates for a caller carries as its first
// member. All library allocation goes through one of these triples; nothing
// calls the global allocator behind the caller's back.
#ifndef TAVIX_FRAME_MEMORY_H
#define TAVIX_FRAME_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tavix {

struct MemoryFunctions {
  void *(*allocate)(size_t size, void *alloc_data);
  void (*release)(void *block, void *alloc_data);
  void *alloc_data;

  void *alloc(size_t size) const { return allocate(size, alloc_data); }
  void free(void *block) const {
    if (block != nullptr) release(block, alloc_data);
  }
};

void *default_allocate(size_t size, void *alloc_data);
void default_release(void *block, void *alloc_data);

// The default triple: the C runtime's malloc and free, no data.
inline constexpr MemoryFunctions default_memory_functions = {default_allocate, default_release,
                                                             nullptr};

// Owns one block obtained from a MemoryFunctions triple until released or
// handed out with take(). Keeps error paths short: a function that fails
// half-way simply returns and the holder frees what was allocated.
class MemoryBlock {
 public:
  MemoryBlock() = default;
  MemoryBlock(const MemoryFunctions &mf, size_t size) : mf_(mf), block_(mf.alloc(size)) {}
  MemoryBlock(const MemoryBlock &) = delete;
  MemoryBlock &operator=(const MemoryBlock &) = delete;
  MemoryBlock(MemoryBlock &&other) noexcept
      : mf_(other.mf_), block_(std::exchange(other.block_, nullptr)) {}
  MemoryBlock &operator=(MemoryBlock &&other) noexcept {
    if (this != &other) {
      reset();
      mf_ = other.mf_;
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  ~MemoryBlock() { reset(); }

  void *get() const { return block_; }
  template <typename T>
  T *as() const {
    return static_cast<T *>(block_);
  }
  explicit operator bool() const { return block_ != nullptr; }
  void *take() { return std::exchange(block_, nullptr); }
  void reset() {
    if (block_ != nullptr) mf_.release(block_, mf_.alloc_data);
    block_ = nullptr;
  }

 private:
  MemoryFunctions mf_ = default_memory_functions;
  void *block_ = nullptr;
};

// Checked size arithmetic: each returns false (and leaves *out unspecified)
// when the result does not fit in size_t.
[[nodiscard]] inline bool size_add(size_t a, size_t b, size_t *out) {
  return !__builtin_add_overflow(a, b, out);
}
[[nodiscard]] inline bool size_mul(size_t a, size_t b, size_t *out) {
  return !__builtin_mul_overflow(a, b, out);
}

}  // namespace tavix

#endif  // TAVIX_FRAME_MEMORY_H
