// SPDX-License-Identifier: BSD-3-Clause
// Holds the automaton fast path to the interpreter over every conformance
// case file. Each subject of a pattern that has the fast path is matched
//  - by the interpreter (TAVIX_INTERPRET_ONLY): the reference;
//  - by tavix_match_8 with a block for every group (the automaton finds the
//    bounds, one interpreter attempt the groups);
//  - by tavix_match_8 with a block for group 0 only (the automaton alone).
// The result code and every pair must agree. The one documented difference
// is the limits: where the interpreter hits a match, depth or heap limit,
// the automaton, which cannot run away, may answer instead.
//
// Each file's test prints how many patterns took the fast path; the run
// ends with the totals.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "case_file.h"
#include "case_run.h"
#include "runtime/match_data.h"
#include "tavix.h"

namespace tavix::cases {
namespace {

struct Outcome {
  int rc = 0;
  std::vector<size_t> pairs;
  bool by_automaton = false;
};

Outcome run(const tavix_code *code, const Subject &s, uint32_t extra, bool group0_only) {
  CalloutState counter{&s};
  tavix_match_context *mc = subject_context(s, &counter);
  tavix_match_data *md = group0_only ? tavix_match_data_create_8(1, nullptr)
                                     : tavix_match_data_create_from_pattern_8(code, nullptr);
  const auto *subject = reinterpret_cast<const uint8_t *>(s.text.data());
  Outcome o;
  o.rc = tavix_match_8(code, subject, s.text.size(), s.start_offset, s.options | extra, md, mc);
  o.by_automaton = md->filled_by == MATCHER_AUTOMATON;
  const size_t *ov = tavix_get_ovector_pointer_8(md);
  size_t pairs = o.rc > 0                   ? static_cast<size_t>(o.rc)
                 : o.rc == 0                ? tavix_get_ovector_count_8(md)
                 : o.rc == TAVIX_RC_PARTIAL ? 1
                                            : 0;
  if (group0_only && pairs > 1) pairs = 1;
  o.pairs.assign(ov, ov + 2 * pairs);
  tavix_match_data_free_8(md);
  tavix_match_context_free_8(mc);
  return o;
}

std::string show(const Outcome &o) {
  std::string s = "rc " + std::to_string(o.rc);
  for (size_t i = 0; i + 1 < o.pairs.size(); i += 2)
    s += o.pairs[i] == TAVIX_UNSET
             ? " (-)"
             : " (" + std::to_string(o.pairs[i]) + "," + std::to_string(o.pairs[i + 1]) + ")";
  return s;
}

bool is_limit(int rc) {
  return rc == TAVIX_RC_MATCH_LIMIT || rc == TAVIX_RC_DEPTH_LIMIT || rc == TAVIX_RC_HEAP_LIMIT;
}

struct Tally {
  size_t patterns = 0;
  size_t taken = 0;
};
Tally total;

class AutomatonCaseFile : public ::testing::TestWithParam<std::string> {};

TEST_P(AutomatonCaseFile, AgreesWithTheInterpreter) {
  std::vector<Case> cases;
  std::string error;
  ASSERT_TRUE(read_case_file(case_path(GetParam()), &cases, &error)) << error;
  Tally tally;
  for (const Case &c : cases) {
    if (c.compile_error != 0) continue;
    int errorcode = 0;
    size_t erroroffset = 0;
    tavix_code *code = compile_case(c, 0, &errorcode, &erroroffset);
    if (code == nullptr) continue;  // reported by the Interpreter test
    tally.patterns++;
    uint32_t has = 0;
    ASSERT_EQ(tavix_pattern_info_8(code, TAVIX_INFO_HAS_AUTOMATON, &has), 0);
    if (has != 0) {
      tally.taken++;
      for (const Subject &s : c.subjects) {
        const Outcome want = run(code, s, TAVIX_INTERPRET_ONLY, false);
        for (bool group0 : {false, true}) {
          const Outcome got = run(code, s, 0, group0);
          Outcome expected = want;
          if (group0 && expected.pairs.size() > 2) {
            expected.pairs.resize(2);
            // A block of one pair reports 0 when the match set more groups.
            if (expected.rc > 1) expected.rc = 0;
          }
          bool same = got.rc == expected.rc && got.pairs == expected.pairs;
          if (!same && is_limit(want.rc) &&
              !(got.rc < 0 && !is_limit(got.rc) && got.rc != TAVIX_RC_NO_MATCH))
            same = true;  // the automaton does not run away
          EXPECT_TRUE(same) << c.file << ":" << s.line << ": /" << c.pattern << "/ "
                            << c.options_text << "\n  subject: " << s.source << "  (options 0x"
                            << std::hex << s.options << std::dec << ", offset " << s.start_offset
                            << (group0 ? ", group 0 only" : "") << ")"
                            << "\n  interpreter: " << show(expected)
                            << "\n  fast path:   " << show(got);
        }
      }
    }
    tavix_code_free_8(code);
  }
  total.patterns += tally.patterns;
  total.taken += tally.taken;
  std::printf("automaton, %s: %zu patterns, %zu with the fast path\n", GetParam().c_str(),
              tally.patterns, tally.taken);
}

INSTANTIATE_TEST_SUITE_P(AutomatonConformance, AutomatonCaseFile, ::testing::ValuesIn(case_files()),
                         file_test_name);

class TotalsPrinter : public ::testing::Environment {
 public:
  void TearDown() override {
    if (total.patterns != 0)
      std::printf("automaton, all files: %zu patterns, %zu with the fast path\n", total.patterns,
                  total.taken);
  }
};
const auto *const totals = ::testing::AddGlobalTestEnvironment(new TotalsPrinter);

}  // namespace
}  // namespace tavix::cases
