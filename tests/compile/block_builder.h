// SPDX-License-Identifier: BSD-3-Clause
// Builds code blocks by hand for tests of the format tools (verifier,
// disassembler): a header with sane defaults, an optional name table and the
// given program bytes.
#ifndef TAVIX_TESTS_COMPILE_BLOCK_BUILDER_H
#define TAVIX_TESTS_COMPILE_BLOCK_BUILDER_H

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "compile/format.h"

namespace tavix {

struct BuiltBlock {
  std::vector<unsigned char> bytes;  // header + name table + program
  tavix_code *code() { return reinterpret_cast<tavix_code *>(bytes.data()); }
};

// names: (group number, name) pairs, already in table order.
inline BuiltBlock build_block(const std::vector<uint8_t> &program, uint16_t highest_group = 0,
                              const std::vector<std::pair<unsigned, std::string>> &names = {},
                              uint32_t options = 0) {
  size_t slot = 0;
  for (const auto &n : names) slot = std::max(slot, n.second.size() + NAME_ENTRY_OVERHEAD);
  BuiltBlock b;
  b.bytes.assign(CODE_HEADER_SIZE + slot * names.size() + program.size(), 0);
  tavix_code *code = b.code();
  code->memctl = default_memory_functions;
  code->total_size = b.bytes.size();
  code->magic = CODE_MAGIC;
  code->effective_options = options;
  code->options_given = options;
  code->code_flags = CF_WIDTH_8;
  code->pattern_heap_limit = code->pattern_match_limit = code->pattern_depth_limit = LIMIT_UNSET;
  code->bsr = 1;
  code->newline = 2;
  code->highest_group = highest_group;
  code->name_slot_size = static_cast<uint16_t>(slot);
  code->name_slots = static_cast<uint16_t>(names.size());
  uint8_t *entry = code->name_table();
  for (const auto &n : names) {
    put_u16(entry, n.first);
    std::memcpy(entry + 2, n.second.data(), n.second.size());
    entry += slot;
  }
  std::memcpy(code->program(), program.data(), program.size());
  return b;
}

}  // namespace tavix

#endif  // TAVIX_TESTS_COMPILE_BLOCK_BUILDER_H
