// SPDX-License-Identifier: BSD-3-Clause
// Serialization of compiled patterns that share one set of character tables
// into a single byte stream, and back.
//
// The stream (host byte order):
//   0     magic 0x5441565A
//   4     version: major in the low 16 bits, minor in the high 16 bits
//   8     build configuration: code-unit, pointer and size-type widths
//   12    number of patterns (signed, at least 1)
//   16    the 1088 bytes of character tables
//   1104  the code blocks, each as long as its own total_size, with the
//         pointer fields at the start of the header zeroed
// The encoder's allocation starts with the memory functions that release it;
// the caller gets the address just after them.
//
// A restored block is checked by the program verifier before it is handed
// out: the matchers trust the opcodes they are given, and a stream read from
// a file or a network may be damaged or hostile. The sized decoder checks
// the header, the tables and every block's stated size against the length
// the caller gives before it reads them, so a truncated stream or a size
// raised by damage is refused instead of being read beyond its end.
#include <cstring>

#include "chars/char_tables.h"
#include "compile/format.h"
#include "compile/shared_tables.h"
#include "frame/context.h"
#include "tavix.h"
#include "util/program_verify.h"

namespace tavix {
namespace {

constexpr uint32_t STREAM_MAGIC = 0x5441565A;
constexpr uint32_t STREAM_VERSION = (43u << 16) | 10u;
constexpr uint32_t STREAM_CONFIG =
    1u | (uint32_t{sizeof(void *)} << 8) | (uint32_t{sizeof(size_t)} << 16);
constexpr size_t STREAM_HEADER_SIZE = 16;
constexpr size_t STREAM_TABLES_OFFSET = STREAM_HEADER_SIZE;
constexpr size_t STREAM_CODES_OFFSET = STREAM_TABLES_OFFSET + TABLES_LENGTH;
static_assert(STREAM_CODES_OFFSET == 1104);

// The pointer fields at the start of a code block (memory functions, tables,
// jit_code) mean nothing outside the process and are stored as zeros.
constexpr size_t POINTER_FIELDS_SIZE = offsetof(tavix_code, start_unit_map);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(POINTER_FIELDS_SIZE == 20);
static_assert(STREAM_CONFIG == 0x00040401);
#endif

// The largest block a compiler of this build can produce: a longer one in a
// stream is damaged, and is refused before anything is allocated for it.
constexpr size_t LARGEST_BLOCK =
    CODE_HEADER_SIZE + (MAX_NAME_LENGTH + NAME_ENTRY_OVERHEAD) * MAX_NAME_COUNT + MAX_PROGRAM_SIZE;

uint32_t read_u32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void write_u32(uint8_t *p, uint32_t v) {
  std::memcpy(p, &v, sizeof v);
}

// Checks the stream header's identity fields (not the count).
int check_stream_identity(const uint8_t *bytes) {
  if (read_u32(bytes) != STREAM_MAGIC) return TAVIX_RC_BAD_MAGIC;
  if (read_u32(bytes + 4) != STREAM_VERSION || read_u32(bytes + 8) != STREAM_CONFIG) {
    return TAVIX_RC_WRONG_MODE;
  }
  return 0;
}

int32_t stored_count(const uint8_t *bytes) {
  int32_t count;
  std::memcpy(&count, bytes + 12, sizeof count);
  return count;
}

// Restores up to `number_of_codes` patterns from the `size` bytes at `bytes`.
// Every size the stream states is checked against `size` before anything it
// covers is read. STREAM_SIZE_UNKNOWN stands for a stream whose length the
// caller did not give (tavix_serialize_decode_8), which is then read as far
// as its own fields say.
constexpr size_t STREAM_SIZE_UNKNOWN = ~size_t{0};

int decode_stream(tavix_code **codes, int32_t number_of_codes, const uint8_t *bytes, size_t size,
                  tavix_general_context *gcontext) {
  const MemoryFunctions &mf = memory_functions_of(gcontext);
  if (bytes == nullptr || codes == nullptr) return TAVIX_RC_NULL_ARGUMENT;
  if (number_of_codes <= 0) return TAVIX_RC_BAD_DATA;
  if (size < STREAM_HEADER_SIZE) return TAVIX_RC_BAD_SERIALIZED_DATA;
  const int32_t count = stored_count(bytes);
  if (count <= 0) return TAVIX_RC_BAD_SERIALIZED_DATA;
  int rc = check_stream_identity(bytes);
  if (rc != 0) return rc;
  if (size < STREAM_CODES_OFFSET) return TAVIX_RC_BAD_SERIALIZED_DATA;
  if (number_of_codes > count) number_of_codes = count;

  auto *tables = static_cast<uint8_t *>(mf.alloc(SHARED_TABLES_BLOCK_SIZE));
  if (tables == nullptr) return TAVIX_RC_NO_MEMORY;
  std::memcpy(tables, bytes + STREAM_TABLES_OFFSET, TABLES_LENGTH);
  shared_tables_init(tables, static_cast<size_t>(number_of_codes));

  size_t at = STREAM_CODES_OFFSET;
  int32_t restored = 0;
  for (; restored < number_of_codes; ++restored) {
    // The block's own size field, then the whole block, must lie inside.
    constexpr size_t SIZE_FIELD_END = offsetof(tavix_code, total_size) + sizeof(size_t);
    if (size - at < SIZE_FIELD_END) {
      rc = TAVIX_RC_BAD_SERIALIZED_DATA;
      break;
    }
    const uint8_t *in = bytes + at;
    size_t block_size = 0;
    std::memcpy(&block_size, in + offsetof(tavix_code, total_size), sizeof block_size);
    if (block_size <= CODE_HEADER_SIZE || block_size > LARGEST_BLOCK || block_size > size - at) {
      rc = TAVIX_RC_BAD_SERIALIZED_DATA;
      break;
    }
    auto *code = static_cast<tavix_code *>(mf.alloc(block_size));
    if (code == nullptr) {
      rc = TAVIX_RC_NO_MEMORY;
      break;
    }
    code->memctl = mf;
    std::memcpy(reinterpret_cast<uint8_t *>(code) + sizeof(MemoryFunctions),
                in + sizeof(MemoryFunctions), block_size - sizeof(MemoryFunctions));
    code->tables = nullptr;
    code->jit_code = nullptr;
    if (code->magic != CODE_MAGIC || code->name_slot_size > MAX_NAME_LENGTH + NAME_ENTRY_OVERHEAD ||
        code->name_slots > MAX_NAME_COUNT) {
      rc = TAVIX_RC_BAD_SERIALIZED_DATA;
    } else {
      rc = program_verify(code, block_size, mf);
    }
    if (rc != 0) {
      mf.free(code);
      break;
    }
    code->code_flags |= CF_OWNS_TABLES;
    code->tables = tables;
    codes[restored] = code;
    at += block_size;
  }
  if (rc != 0) {
    // Restored patterns are released directly: the shared tables go once,
    // below, whatever their count says.
    for (int32_t i = 0; i < restored; ++i) {
      mf.free(codes[i]);
      codes[i] = nullptr;
    }
    mf.free(tables);
    return rc;
  }
  return number_of_codes;
}

}  // namespace
}  // namespace tavix

using namespace tavix;

extern "C" {

TAVIX_EXPORT int tavix_serialize_encode_8(const tavix_code **codes, int32_t number_of_codes,
                                          uint8_t **serialized_bytes, size_t *serialized_size,
                                          tavix_general_context *gcontext) {
  const MemoryFunctions &mf = memory_functions_of(gcontext);
  if (codes == nullptr || serialized_bytes == nullptr || serialized_size == nullptr) {
    return TAVIX_RC_NULL_ARGUMENT;
  }
  if (number_of_codes <= 0) return TAVIX_RC_BAD_DATA;
  size_t total = STREAM_CODES_OFFSET;
  const uint8_t *tables = nullptr;
  for (int32_t i = 0; i < number_of_codes; ++i) {
    const tavix_code *code = codes[i];
    if (code == nullptr) return TAVIX_RC_NULL_ARGUMENT;
    if (code->magic != CODE_MAGIC) return TAVIX_RC_BAD_MAGIC;
    if (i == 0) {
      tables = code->tables;
    } else if (code->tables != tables) {
      return TAVIX_RC_MIXED_TABLES;
    }
    if (!size_add(total, code->total_size, &total)) return TAVIX_RC_NO_MEMORY;
  }
  size_t allocation = 0;
  if (!size_add(total, sizeof(MemoryFunctions), &allocation)) return TAVIX_RC_NO_MEMORY;
  auto *block = static_cast<uint8_t *>(mf.alloc(allocation));
  if (block == nullptr) return TAVIX_RC_NO_MEMORY;
  std::memcpy(block, &mf, sizeof mf);
  uint8_t *stream = block + sizeof(MemoryFunctions);
  write_u32(stream, STREAM_MAGIC);
  write_u32(stream + 4, STREAM_VERSION);
  write_u32(stream + 8, STREAM_CONFIG);
  std::memcpy(stream + 12, &number_of_codes, sizeof number_of_codes);
  std::memcpy(stream + STREAM_TABLES_OFFSET, tables, TABLES_LENGTH);
  uint8_t *out = stream + STREAM_CODES_OFFSET;
  for (int32_t i = 0; i < number_of_codes; ++i) {
    std::memcpy(out, codes[i], codes[i]->total_size);
    std::memset(out, 0, POINTER_FIELDS_SIZE);
    out += codes[i]->total_size;
  }
  *serialized_bytes = stream;
  *serialized_size = total;
  return number_of_codes;
}

TAVIX_EXPORT int tavix_serialize_decode_8(tavix_code **codes, int32_t number_of_codes,
                                          const uint8_t *bytes, tavix_general_context *gcontext) {
  return decode_stream(codes, number_of_codes, bytes, STREAM_SIZE_UNKNOWN, gcontext);
}

TAVIX_EXPORT int tavix_serialize_decode_sized_8(tavix_code **codes, int32_t number_of_codes,
                                                const uint8_t *bytes, size_t size,
                                                tavix_general_context *gcontext) {
  return decode_stream(codes, number_of_codes, bytes, size, gcontext);
}

TAVIX_EXPORT int tavix_serialize_get_number_of_codes_8(const uint8_t *bytes) {
  if (bytes == nullptr) return TAVIX_RC_NULL_ARGUMENT;
  const int rc = check_stream_identity(bytes);
  return rc != 0 ? rc : stored_count(bytes);
}

TAVIX_EXPORT void tavix_serialize_free_8(uint8_t *bytes) {
  if (bytes == nullptr) return;
  uint8_t *block = bytes - sizeof(MemoryFunctions);
  MemoryFunctions mf;
  std::memcpy(&mf, block, sizeof mf);
  mf.release(block, mf.alloc_data);
}

}  // extern "C"
