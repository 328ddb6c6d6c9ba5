// SPDX-License-Identifier: BSD-3-Clause
// Shared helpers of the optimisation-pass tests: compiling a pattern,
// reading its program back through the disassembler, and matching.
#ifndef TAVIX_TESTS_OPTIM_HELPERS_H
#define TAVIX_TESTS_OPTIM_HELPERS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "compile/disasm.h"
#include "compile/format.h"
#include "support/owned_handles.h"
#include "tavix.h"

namespace tavix::test {

using tavix::testing::CodePtr;

inline CodePtr compile(const std::string &pattern, uint32_t options = 0, int *error = nullptr) {
  int rc = 0;
  size_t offset = 0;
  tavix_code *code = tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern.data()),
                                     pattern.size(), options, &rc, &offset, nullptr);
  if (error != nullptr) *error = code == nullptr ? rc : 0;
  return CodePtr(code);
}

inline std::string listing(const tavix_code *code) {
  const size_t n = disassemble_code_to_buffer(code, nullptr, 0);
  std::string text(n + 1, '\0');
  disassemble_code_to_buffer(code, text.data(), text.size());
  text.resize(n);
  return text;
}

// The opcode names, in program order, of the listing's repeat items (single
// item repeats and class or back-reference quantifiers).
inline std::vector<std::string> repeat_names(const tavix_code *code) {
  std::vector<std::string> names;
  std::istringstream lines(listing(code));
  std::string line;
  std::getline(lines, line);  // the header summary
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string offset, name;
    if (!(words >> offset >> name)) continue;
    for (unsigned op = OPC_LIT_STAR; op <= OPC_QUANT_POSS_RANGE; ++op) {
      if (name == opcode_name[op]) names.push_back(name);
    }
  }
  return names;
}

// Result of one match: the return code and the offset pairs it set.
struct MatchResult {
  int rc = 0;
  std::vector<size_t> pairs;
  bool operator==(const MatchResult &) const = default;
};

inline MatchResult match(const tavix_code *code, const std::string &subject, uint32_t options = 0,
                         size_t start = 0) {
  tavix_match_data *md = tavix_match_data_create_8(10, nullptr);
  MatchResult r;
  r.rc = tavix_match_8(code, reinterpret_cast<const uint8_t *>(subject.data()), subject.size(),
                       start, options, md, nullptr);
  if (r.rc > 0) {
    const size_t *ov = tavix_get_ovector_pointer_8(md);
    r.pairs.assign(ov, ov + 2 * static_cast<size_t>(r.rc));
  }
  tavix_match_data_free_8(md);
  return r;
}

}  // namespace tavix::test

#endif  // TAVIX_TESTS_OPTIM_HELPERS_H
