// SPDX-License-Identifier: BSD-3-Clause
// The pseudo-random generator of the randomised tests: splitmix64, whose
// output is fixed by its definition, so that a failing seed gives the same
// patterns and subjects with every compiler and standard library (the
// standard distributions leave their algorithms to each library).
#ifndef TAVIX_TESTS_SUPPORT_TEST_RNG_H
#define TAVIX_TESTS_SUPPORT_TEST_RNG_H

#include <cstdint>

namespace tavix::testing {

class TestRng {
 public:
  explicit TestRng(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }

  // A value in [0, n) for n > 0, from the high 32 bits by multiply-shift.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(((next() >> 32) * n) >> 32); }

 private:
  uint64_t state_;
};

}  // namespace tavix::testing

#endif  // TAVIX_TESTS_SUPPORT_TEST_RNG_H
