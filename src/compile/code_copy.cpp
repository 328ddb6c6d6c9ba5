// SPDX-License-Identifier: BSD-3-Clause
// Copying and freeing compiled patterns. A copy is a byte copy of the block
// with jit_code cleared (JIT code is never shared). A pattern may own a
// reference on a shared, reference-counted copy of the character tables
// (CF_OWNS_TABLES, compile/shared_tables.h), whose count is atomic so that
// patterns sharing it can be copied and freed on several threads at once.
#include <cstring>

#include "chars/char_tables.h"
#include "compile/compile_driver.h"
#include "compile/format.h"
#include "compile/shared_tables.h"
#include "tavix.h"

namespace tavix {
namespace {

tavix_code *byte_copy(const tavix_code *code) {
  void *block = code->memctl.alloc(code->total_size);
  if (block == nullptr) return nullptr;
  std::memcpy(block, code, code->total_size);
  tavix_code *copy = static_cast<tavix_code *>(block);
  copy->jit_code = nullptr;
  return copy;
}

static_assert(SHARED_TABLES_LENGTH == TABLES_LENGTH);

}  // namespace
}  // namespace tavix

using tavix::byte_copy;
using tavix::CF_OWNS_TABLES;
using tavix::shared_tables_acquire;
using tavix::SHARED_TABLES_BLOCK_SIZE;
using tavix::shared_tables_init;
using tavix::shared_tables_release;
using tavix::TABLES_LENGTH;

tavix_code *tavix_code_copy_8(const tavix_code *code) {
  if (code == nullptr) return nullptr;
  tavix_code *copy = byte_copy(code);
  if (copy != nullptr && (code->code_flags & CF_OWNS_TABLES)) shared_tables_acquire(code->tables);
  return copy;
}

tavix_code *tavix_code_copy_with_tables_8(const tavix_code *code) {
  if (code == nullptr) return nullptr;
  // The copy takes no reference on the original's shared tables (if it has
  // any): it gets its own copy straight away, so their count stays as it is.
  tavix_code *copy = byte_copy(code);
  if (copy == nullptr) return nullptr;
  uint8_t *tables = static_cast<uint8_t *>(code->memctl.alloc(SHARED_TABLES_BLOCK_SIZE));
  if (tables == nullptr) {
    code->memctl.free(copy);
    return nullptr;
  }
  std::memcpy(tables, code->tables, TABLES_LENGTH);
  shared_tables_init(tables, 1);
  copy->tables = tables;
  copy->code_flags |= CF_OWNS_TABLES;
  return copy;
}

void tavix_code_free_8(tavix_code *code) {
  if (code == nullptr) return;
  if (code->jit_code != nullptr) tavix::release_jit_code(code);
  if (code->code_flags & CF_OWNS_TABLES) {
    if (shared_tables_release(code->tables)) code->memctl.free(const_cast<uint8_t *>(code->tables));
  }
  const tavix::MemoryFunctions memctl = code->memctl;
  memctl.free(code);
}
