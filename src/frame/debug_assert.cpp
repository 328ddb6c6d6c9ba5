// SPDX-License-Identifier: BSD-3-Clause
// The failure report of TAVIX_DEBUG_ASSERT (frame/debug_assert.h).
#include "frame/debug_assert.h"

#include <cstdio>
#include <cstdlib>

namespace tavix {

void debug_assert_failed(const char *condition, const char *file, int line) {
  std::fprintf(stderr, "%s:%d: tavix invariant failed: %s\n", file, line, condition);
  std::abort();
}

}  // namespace tavix
