// SPDX-License-Identifier: BSD-3-Clause
// Helpers shared by the benchmark suites: generated subjects and pattern
// texts, and the one-match-per-iteration loop whose figures are subject
// bytes per second.
#ifndef TAVIX_BENCH_SUPPORT_H
#define TAVIX_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "tavix.h"

namespace tavix::bench {

// As many whole copies of `piece` as fit in `size` bytes.
inline std::string repeat_to(const std::string &piece, size_t size) {
  std::string out;
  while (out.size() + piece.size() <= size) out += piece;
  return out;
}

// English prose, two sentences repeated and cut at exactly `size` bytes.
inline std::string prose(size_t size) {
  const std::string piece =
      "It was the best of times, it was the worst of times, it was the age of wisdom, it was "
      "the age of foolishness, it was the epoch of belief, it was the epoch of incredulity.\n";
  std::string out;
  while (out.size() < size) out += piece;
  out.resize(size);
  return out;
}

// Bytes processed: `bytes` per iteration.
inline void count_bytes(benchmark::State &state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// Compiles a zero-terminated pattern; on failure marks the benchmark as
// skipped and returns null.
inline tavix_code *compile_or_skip(benchmark::State &state, const char *pattern, uint32_t options) {
  int error = 0;
  size_t offset = 0;
  tavix_code *code = tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern),
                                     TAVIX_ZERO_TERMINATED, options, &error, &offset, nullptr);
  if (code == nullptr) state.SkipWithError("pattern does not compile");
  return code;
}

// Calls `match_once` once per iteration; any result other than `expected`
// stops the benchmark with an error. Counts `subject_size` bytes each time.
template <typename MatchOnce>
void repeat_match(benchmark::State &state, size_t subject_size, int expected,
                  MatchOnce match_once) {
  for (auto _ : state) {
    const int rc = match_once();
    if (rc != expected) {
      state.SkipWithError("unexpected result");
      break;
    }
    benchmark::DoNotOptimize(rc);
  }
  count_bytes(state, subject_size);
}

// One tavix_match_8 from offset 0 per iteration, expecting `expected`.
inline void match_each_iteration(benchmark::State &state, const tavix_code *code,
                                 const std::string &subject, int expected) {
  tavix_match_data *md = tavix_match_data_create_from_pattern_8(code, nullptr);
  const uint8_t *s = reinterpret_cast<const uint8_t *>(subject.data());
  repeat_match(state, subject.size(), expected,
               [&] { return tavix_match_8(code, s, subject.size(), 0, 0, md, nullptr); });
  tavix_match_data_free_8(md);
}

}  // namespace tavix::bench

#endif  // TAVIX_BENCH_SUPPORT_H
