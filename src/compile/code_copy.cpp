// Copying and freeing compiled patterns. A copy is a byte copy of the block
// with jit_code cleared (JIT code is never shared). A pattern may own a
// reference on a shared, reference-counted copy of the character tables
// (CF_OWNS_TABLES): the tables, then an unsigned size-type count.
#include <cstring>

#include "chars/char_tables.h"
#include "compile/compile_driver.h"
#include "compile/format.h"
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
using tavix::shared_tables_count;
using tavix::TABLES_LENGTH;

tavix_code *tavix_code_copy_8(const tavix_code *code) {
  if (code == nullptr) return nullptr;
  tavix_code *copy = byte_copy(code);
  if (copy != nullptr && (code->code_flags & CF_OWNS_TABLES)) ++*shared_tables_count(code->tables);
  return copy;
}

tavix_code *tavix_code_copy_with_tables_8(const tavix_code *code) {
  if (code == nullptr) return nullptr;
  // The copy takes no reference on the original's shared tables (if it has
  // any): it gets its own copy straight away, so their count stays as it is.
  tavix_code *copy = byte_copy(code);
  if (copy == nullptr) return nullptr;
  uint8_t *tables = static_cast<uint8_t *>(code->memctl.alloc(TABLES_LENGTH + sizeof(size_t)));
  if (tables == nullptr) {
    code->memctl.free(copy);
    return nullptr;
  }
  std::memcpy(tables, code->tables, TABLES_LENGTH);
  *shared_tables_count(tables) = 1;
  copy->tables = tables;
  copy->code_flags |= CF_OWNS_TABLES;
  return copy;
}

void tavix_code_free_8(tavix_code *code) {
  if (code == nullptr) return;
  if (code->jit_code != nullptr) tavix::release_jit_code(code);
  if (code->code_flags & CF_OWNS_TABLES) {
    size_t *count = shared_tables_count(code->tables);
    if (*count != 0) {
      if (--*count == 0) code->memctl.free(const_cast<uint8_t *>(code->tables));
    }
  }
  const tavix::MemoryFunctions memctl = code->memctl;
  memctl.free(code);
}
