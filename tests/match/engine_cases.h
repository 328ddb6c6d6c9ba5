// SPDX-License-Identifier: BSD-3-Clause
// Table-driven engine tests: one row per case, run at one start position
// through the driver's seam.
#ifndef TAVIX_TESTS_MATCH_ENGINE_CASES_H
#define TAVIX_TESTS_MATCH_ENGINE_CASES_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "program_builder.h"

namespace tavix::testing {

// One table row: a program, a subject, where to start, the match options,
// and the expected result and offset pairs. pattern_options holds the
// compile options the program was "compiled" with (TAVIX_UTF, TAVIX_UCP,
// ...); setup may adjust the builder's header fields first.
struct EngineCase {
  const char *what;
  std::function<void(ProgramBuilder &)> build;
  std::string subject;
  size_t start;
  uint32_t options;
  int rc;
  std::vector<size_t> ov;
  uint32_t pattern_options = 0;
};

inline void check_cases(const std::vector<EngineCase> &cases,
                        const tavix_match_context *mc = nullptr) {
  for (const EngineCase &c : cases) {
    ProgramBuilder b(c.pattern_options);
    c.build(b);
    Pattern p = b.finish();
    Outcome o = run_at(p, c.subject, c.start, c.options, mc);
    EXPECT_EQ(o.rc, c.rc) << c.what;
    if (o.rc == c.rc) {
      EXPECT_EQ(o.ov, c.ov) << c.what;
    }
  }
}

}  // namespace tavix::testing

#endif  // TAVIX_TESTS_MATCH_ENGINE_CASES_H
