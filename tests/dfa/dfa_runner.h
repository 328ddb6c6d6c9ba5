// SPDX-License-Identifier: BSD-3-Clause
// Runs tavix_dfa_match_8 on a hand-assembled program (tests/match's
// ProgramBuilder) and collects what it reports, and a table-row form for the
// DFA tests.
#ifndef TAVIX_TESTS_DFA_DFA_RUNNER_H
#define TAVIX_TESTS_DFA_DFA_RUNNER_H

#include <functional>
#include <string>
#include <vector>

#include "../match/engine_cases.h"
#include "../match/program_builder.h"
#include "tavix.h"

namespace tavix::testing {

struct DfaOutcome {
  int rc = 0;
  std::vector<size_t> ov;  // the pairs reported (rc pairs, all pairs for 0, pair 0 for -2)
};

inline DfaOutcome dfa_run_pattern(const tavix_code *code, const std::string &subject,
                                  size_t start = 0, uint32_t options = 0, uint32_t pairs = 10,
                                  std::vector<int32_t> *workspace = nullptr,
                                  tavix_match_context *mc = nullptr) {
  std::vector<int32_t> local(1000, 0);
  std::vector<int32_t> &ws = workspace != nullptr ? *workspace : local;
  tavix_match_data *md = tavix_match_data_create_8(pairs, nullptr);
  DfaOutcome o;
  o.rc = tavix_dfa_match_8(code, reinterpret_cast<const uint8_t *>(subject.data()), subject.size(),
                           start, options, md, mc, ws.data(), ws.size());
  const size_t *ov = tavix_get_ovector_pointer_8(md);
  size_t n = o.rc > 0                   ? static_cast<size_t>(o.rc)
             : o.rc == 0                ? pairs
             : o.rc == TAVIX_RC_PARTIAL ? 1
                                        : 0;
  o.ov.assign(ov, ov + 2 * n);
  tavix_match_data_free_8(md);
  return o;
}

// Rows are the interpreter tests' EngineCase, run through the DFA matcher.
using DfaCase = EngineCase;

inline void check_dfa_cases(const std::vector<DfaCase> &cases, tavix_match_context *mc = nullptr) {
  for (const DfaCase &c : cases) {
    ProgramBuilder b(c.pattern_options);
    c.build(b);
    Pattern p = b.finish();
    DfaOutcome o = dfa_run_pattern(p.code(), c.subject, c.start, c.options, 10, nullptr, mc);
    EXPECT_EQ(o.rc, c.rc) << c.what;
    if (o.rc == c.rc) {
      EXPECT_EQ(o.ov, c.ov) << c.what;
    }
  }
}

}  // namespace tavix::testing

#endif  // TAVIX_TESTS_DFA_DFA_RUNNER_H
