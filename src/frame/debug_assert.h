// SPDX-License-Identifier: BSD-3-Clause
// TAVIX_DEBUG_ASSERT(condition): a check of an invariant the engines rely on
// (frame-vector bounds, stack order, program offsets), active in builds made
// with TAVIX_DEBUG_ASSERTS (the test and sanitizer presets). A failed check is
// a fault of the library, never of its input: it reports the file, line and
// condition on stderr and aborts. In other builds the condition is compiled
// but never evaluated.
#ifndef TAVIX_FRAME_DEBUG_ASSERT_H
#define TAVIX_FRAME_DEBUG_ASSERT_H

namespace tavix {

[[noreturn]] void debug_assert_failed(const char *condition, const char *file, int line);

}  // namespace tavix

#if defined(TAVIX_DEBUG_ASSERTS) && TAVIX_DEBUG_ASSERTS
#define TAVIX_DEBUG_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) \
               : ::tavix::debug_assert_failed(#condition, __FILE__, __LINE__))
#else
#define TAVIX_DEBUG_ASSERT(condition) static_cast<void>(sizeof(!(condition)))
#endif

#endif  // TAVIX_FRAME_DEBUG_ASSERT_H
