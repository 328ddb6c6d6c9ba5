// SPDX-License-Identifier: BSD-3-Clause
// Every opcode that an 8-bit pattern can produce is produced by some case
// file pattern that has subjects, so every matcher runs it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "case_file.h"
#include "case_run.h"
#include "compile/format.h"
#include "tavix.h"

namespace tavix::cases {
namespace {

// Opcodes no compiled program holds: the code generator writes
// OPC_DEFINE_ONLY in its sizing pass only (the real pass writes
// OPC_TEST_FALSE, and the verifier rejects it).
constexpr unsigned never_produced[] = {OPC_DEFINE_ONLY};

TEST(CaseFiles, EveryOpcodeIsProduced) {
  std::set<unsigned> seen;
  for (const std::string &file : case_files()) {
    std::vector<Case> cases;
    std::string error;
    ASSERT_TRUE(read_case_file(case_path(file), &cases, &error)) << error;
    for (const Case &c : cases) {
      if (c.compile_error != 0 || c.subjects.empty()) continue;
      int errorcode = 0;
      size_t erroroffset = 0;
      tavix_code *code = compile_case(c, 0, &errorcode, &erroroffset);
      if (code == nullptr) continue;
      const bool utf = (code->effective_options & TAVIX_UTF) != 0;
      for (const uint8_t *p = code->program();; p = next_item(p, utf)) {
        seen.insert(*p);
        if (*p == OPC_STOP) break;
      }
      tavix_code_free_8(code);
    }
  }
  std::set<unsigned> expected;
  for (unsigned op = 0; op < OPCODE_COUNT; ++op) expected.insert(op);
  for (unsigned op : never_produced) expected.erase(op);
  std::string missing, unexpected;
  for (unsigned op = 0; op < OPCODE_COUNT; ++op) {
    if (expected.count(op) != 0 && seen.count(op) == 0)
      missing += std::string(" ") + opcode_name[op];
    if (expected.count(op) == 0 && seen.count(op) != 0)
      unexpected += std::string(" ") + opcode_name[op];
  }
  EXPECT_EQ(missing, "") << "add case rows that produce and match these";
  EXPECT_EQ(unexpected, "") << "produced after all: take them off never_produced";
}

}  // namespace
}  // namespace tavix::cases
