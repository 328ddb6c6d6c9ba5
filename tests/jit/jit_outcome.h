// SPDX-License-Identifier: BSD-3-Clause
// The outcome of a match as one comparable text, for the JIT tests:
// "(s,e)(s,e)..." with "(-)" for unset pairs, "nomatch", "partial (s,e)" or
// "error N".
#ifndef TAVIX_TESTS_JIT_JIT_OUTCOME_H
#define TAVIX_TESTS_JIT_JIT_OUTCOME_H

#include <string>

#include "tavix.h"

namespace tavix::testing {

inline std::string outcome(int rc, tavix_match_data *md) {
  const size_t *ov = tavix_get_ovector_pointer_8(md);
  auto pair = [&](int i) {
    if (ov[2 * i] == TAVIX_UNSET) return std::string("(-)");
    return "(" + std::to_string(ov[2 * i]) + "," + std::to_string(ov[2 * i + 1]) + ")";
  };
  if (rc == TAVIX_RC_NO_MATCH) return "nomatch";
  if (rc == TAVIX_RC_PARTIAL) return "partial " + pair(0);
  if (rc <= 0) return "error " + std::to_string(rc);
  std::string s;
  for (int i = 0; i < rc; i++) s += pair(i);
  return s;
}

}  // namespace tavix::testing

#endif  // TAVIX_TESTS_JIT_JIT_OUTCOME_H
