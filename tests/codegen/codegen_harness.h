// SPDX-License-Identifier: BSD-3-Clause
// Test harness for the code generator: runs both passes over a parsed
// pattern written out as words, checks the phase invariant (the real pass
// writes exactly the measured length) and returns the program.
#ifndef TAVIX_TESTS_CODEGEN_HARNESS_H
#define TAVIX_TESTS_CODEGEN_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "compile/codegen.h"
#include "compile/format.h"
#include "compile/parsed.h"
#include "tavix.h"

namespace tavix::test {

// Program bytes; values of 0x10000 and above stand for a 2-byte big-endian
// operand (see U16).
inline constexpr int U16(unsigned v) {
  return static_cast<int>(0x10000u | (v & 0xFFFFu));
}

inline std::vector<uint8_t> program(std::initializer_list<int> items) {
  std::vector<uint8_t> out;
  for (int v : items) {
    if (v >= 0x10000) {
      out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
      out.push_back(static_cast<uint8_t>(v & 0xFF));
    } else {
      out.push_back(static_cast<uint8_t>(v));
    }
  }
  return out;
}

// The whole program around a body: OPC_GROUP, body, OPC_GROUP_END, OPC_STOP.
inline std::vector<uint8_t> whole(const std::vector<uint8_t> &body) {
  std::vector<uint8_t> out;
  const unsigned link = static_cast<unsigned>(body.size() + 3);
  out.push_back(OPC_GROUP);
  out.push_back(static_cast<uint8_t>(link >> 8));
  out.push_back(static_cast<uint8_t>(link));
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(OPC_GROUP_END);
  out.push_back(static_cast<uint8_t>(link >> 8));
  out.push_back(static_cast<uint8_t>(link));
  out.push_back(OPC_STOP);
  return out;
}

// Parsed-pattern helpers.
inline uint32_t meta(uint32_t code, uint32_t data = 0) {
  return code | (data & 0xFFFF);
}

struct Name {
  std::string name;
  uint32_t number;
};

struct Input {
  std::vector<uint32_t> words;  // PP_END is appended
  uint32_t options = 0;
  uint32_t extra_options = 0;
  uint32_t group_count = 0;
  std::string pattern;      // text that name and callout offsets point into
  std::vector<Name> names;  // named groups: each name must occur in `pattern`
  int (*guard)(uint32_t, void *) = nullptr;
  void *guard_data = nullptr;
  std::vector<size_t> ref_offsets = {};  // first_backref_offset[n] for n = 0, 1, ...
  bool table_without_names = false;      // the real pass sees a name table lacking them
};

struct Output {
  int error = 0;
  bool offset_set = false;
  size_t offset = 0;
  size_t measured = 0;
  std::vector<uint8_t> code;
  CodegenResult result;
  uint32_t code_flags = 0;
  uint32_t highest_backref = 0;
  uint32_t backref_map = 0;
  uint32_t lookbehind_max = 0;
  bool had_accept = false;
  bool had_recursion = false;
  bool had_prune_or_skip = false;
};

// Builds the name table the driver would build (sorted, shared names in
// list order).
std::vector<uint8_t> build_name_table(const Input &in, uint32_t *slot_size);

Output generate(const Input &in);

// Hex listing of a program for failure messages.
std::string hex(const std::vector<uint8_t> &code);

// Concatenation of program pieces.
inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A 32-byte class map with the given characters.
inline std::vector<uint8_t> bitmap(std::initializer_list<unsigned> chars) {
  std::vector<uint8_t> map(32, 0);
  for (unsigned c : chars) map[c / 8] |= static_cast<uint8_t>(1u << (c % 8));
  return map;
}
inline std::vector<uint8_t> bitmap_range(unsigned first, unsigned last,
                                         std::vector<uint8_t> map = std::vector<uint8_t>(32, 0)) {
  for (unsigned c = first; c <= last; ++c) map[c / 8] |= static_cast<uint8_t>(1u << (c % 8));
  return map;
}
inline std::vector<uint8_t> inverted(std::vector<uint8_t> map) {
  for (auto &b : map) b = static_cast<uint8_t>(~b);
  return map;
}

}  // namespace tavix::test

#endif  // TAVIX_TESTS_CODEGEN_HARNESS_H
