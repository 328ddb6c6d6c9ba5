// SPDX-License-Identifier: BSD-3-Clause
#include "codegen_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "chars/char_tables.h"
#include "compile/compile_driver.h"
#include "compile/walk_verify.h"

namespace tavix::test {

std::vector<uint8_t> build_name_table(const Input &in, uint32_t *slot_size) {
  size_t longest = 0;
  for (const Name &n : in.names) longest = std::max(longest, n.name.size());
  // A slot holds a two-byte group number, high byte first, the name and at least one zero byte.
  // With the names "n" and "abc" it is 3 + 3 = 6 bytes, and "n" is padded with zeros.
  const uint32_t slot = in.names.empty() ? 0 : static_cast<uint32_t>(longest + 3);
  std::vector<const Name *> order;
  for (const Name &n : in.names) order.push_back(&n);
  // The sort must be stable: equal names keep their list order, and lie next to each other, so
  // that a first index and a count can describe them.
  std::stable_sort(order.begin(), order.end(),
                   [](const Name *a, const Name *b) { return a->name < b->name; });
  std::vector<uint8_t> table(order.size() * slot, 0);
  for (size_t i = 0; i < order.size(); ++i) {
    uint8_t *entry = table.data() + i * slot;
    entry[0] = static_cast<uint8_t>(order[i]->number >> 8);
    entry[1] = static_cast<uint8_t>(order[i]->number);
    std::memcpy(entry + 2, order[i]->name.data(), order[i]->name.size());
  }
  *slot_size = slot;
  return table;
}

namespace {

// Puts the program into a code block as the driver would (calls resolved)
// and runs the program verifier over it.
void verify_program(const Input &in, const Output &out, const std::vector<uint8_t> &table,
                    uint32_t slot) {
  // The block is laid out as header, name table and program, with no gap, and its size is the
  // exact sum.
  const size_t header = sizeof(tavix_code);
  std::vector<uint8_t> block(header + table.size() + out.code.size());
  tavix_code *code = reinterpret_cast<tavix_code *>(block.data());
  code->memctl = default_memory_functions;
  code->tables = builtin_char_tables.bytes;
  code->total_size = block.size();
  code->magic = CODE_MAGIC;
  code->options_given = in.options;
  code->effective_options = in.options;
  code->extra_options = in.extra_options;
  code->code_flags = CF_WIDTH_8 | out.code_flags;
  code->pattern_heap_limit = code->pattern_match_limit = code->pattern_depth_limit = LIMIT_UNSET;
  code->bsr = 1;
  code->newline = 2;
  code->lookbehind_max = static_cast<uint16_t>(out.lookbehind_max);
  code->highest_group = static_cast<uint16_t>(in.group_count);
  code->highest_backref = static_cast<uint16_t>(out.highest_backref);
  code->name_slot_size = static_cast<uint16_t>(slot);
  code->name_slots = static_cast<uint16_t>(in.names.size());
  std::copy(table.begin(), table.end(), code->name_table());
  std::copy(out.code.begin(), out.code.end(), code->program());
  const bool utf = (in.options & TAVIX_UTF) != 0;
  // The generator leaves group numbers in its calls, so they are resolved before the verifier
  // runs. This changes only the copy in the block; out.code keeps the numbers that the tests
  // compare.
  ASSERT_EQ(resolve_recursions(code->program(), utf), 0);
  VerifyReport report;
  const VerifyError error =
      verify_code_block(code, block.size(), default_memory_functions, &report);
  EXPECT_EQ(error, VerifyError::OK) << verify_error_text(error) << " at program offset "
                                    << report.offset << ": " << hex(out.code);
}

}  // namespace

Output generate(const Input &in) {
  Output out;
  auto parse = std::make_unique<ParseState>();
  parse->group_count = in.group_count;
  parse->pattern = reinterpret_cast<const uint8_t *>(in.pattern.data());
  parse->pattern_end = parse->pattern + in.pattern.size();
  std::vector<NamedGroup> groups;
  for (const Name &n : in.names) {
    const size_t at = in.pattern.find(n.name);
    EXPECT_NE(at, std::string::npos) << "name " << n.name << " not in the pattern text";
    unsigned shared = 0;
    for (const Name &m : in.names) shared += m.name == n.name;
    groups.push_back(NamedGroup{at, n.number, static_cast<uint16_t>(n.name.size()),
                                static_cast<uint16_t>(shared > 1)});
  }
  if (groups.size() > NAMED_GROUPS_IN_PLACE) {
    parse->named_groups =
        static_cast<NamedGroup *>(parse->memory.alloc(groups.size() * sizeof(NamedGroup)));
    parse->named_group_capacity = static_cast<uint32_t>(groups.size());
  }
  std::copy(groups.begin(), groups.end(), parse->named_groups);
  parse->name_count = static_cast<uint32_t>(groups.size());
  uint32_t slot = 0;
  const std::vector<uint8_t> table = build_name_table(in, &slot);
  parse->name_slot_size = slot;
  for (size_t i = 0; i < in.ref_offsets.size() && i < 10; ++i) {
    parse->first_backref_offset[i] = in.ref_offsets[i];
  }
  std::vector<uint8_t> real_table = table;
  if (in.table_without_names) {
    for (size_t i = 0; i + slot <= real_table.size(); i += slot) real_table[i + 2] = '#';
  }

  std::vector<uint32_t> words = in.words;
  words.push_back(PP_END);
  std::vector<uint8_t> workspace(CODEGEN_WORKSPACE_SIZE);

  CodegenState cs;
  cs.pattern = reinterpret_cast<const uint8_t *>(in.pattern.data());
  cs.pattern_length = in.pattern.size();
  cs.parsed = words.data();
  cs.options = in.options;
  cs.extra_options = in.extra_options;
  cs.recursion_guard = in.guard;
  cs.recursion_guard_data = in.guard_data;
  cs.workspace = workspace.data();
  cs.parse = parse.get();

  size_t measured = 0;
  out.error = codegen_measure(&cs, &measured);
  if (out.error == 0) {
    out.measured = measured;
    cs.name_table = real_table.data();
    const size_t capacity = measured + cs.write_margin;
    std::vector<uint8_t> code(capacity + 16, 0xEE);
    out.error = codegen_write(&cs, code.data(), capacity, &out.result);
    if (out.error == 0) {
      EXPECT_EQ(out.result.length, measured) << "sizing and real pass disagree";
      EXPECT_EQ(code[capacity], 0xEE) << "wrote past the capacity";
      code.resize(out.result.length);
      out.code = code;
    }
  }
  out.offset_set = cs.error_offset_set;
  out.offset = cs.error_offset;
  out.code_flags = cs.code_flags;
  out.highest_backref = cs.highest_backref;
  out.backref_map = cs.backref_map;
  out.lookbehind_max = cs.lookbehind_max;
  out.had_accept = cs.had_accept;
  out.had_recursion = cs.had_recursion;
  out.had_prune_or_skip = cs.had_prune_or_skip;
  if (out.error == 0) verify_program(in, out, table, slot);
  return out;
}

std::string hex(const std::vector<uint8_t> &code) {
  std::string s;
  char buffer[8];
  // A byte needs two digits, a space and the final zero, which fits the buffer of 8.
  for (uint8_t byte : code) {
    std::snprintf(buffer, sizeof buffer, "%02X ", byte);
    s += buffer;
  }
  return s;
}

}  // namespace tavix::test
