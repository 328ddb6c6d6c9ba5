// What the compile-time optimisation passes buy at match time. Each pair
// compiles one pattern twice, with the pass and with the option that
// switches it off, and matches the same subject; figures are bytes of
// subject per second.
//
//   Possessify/*: \d+\s over long digit runs with no white space after
//     them: without auto-possessification each start position gives back
//     the whole rest of its run, one digit at a time.
//   StartBitmap/*: (?:zebra|quark)\d over prose that holds neither z nor
//     q: the start bitmap lets the driver skip to the few positions that
//     can start a match.
#include <benchmark/benchmark.h>

#include <string>

#include "tavix.h"

namespace {

std::string digit_runs(size_t size) {
  std::string out;
  while (out.size() < size) out += std::string(200, '7') + "x";
  out.resize(size);
  return out;
}

std::string prose(size_t size) {
  const std::string piece =
      "It was the best of times, it was the worst of times, it was the age of wisdom, it was "
      "the age of foolishness, it was the epoch of belief, it was the epoch of incredulity.\n";
  std::string out;
  while (out.size() < size) out += piece;
  out.resize(size);
  return out;
}

void run(benchmark::State &state, const char *pattern, uint32_t options,
         const std::string &subject) {
  int error = 0;
  size_t offset = 0;
  tavix_code *code = tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern),
                                     TAVIX_ZERO_TERMINATED, options, &error, &offset, nullptr);
  if (code == nullptr) {
    state.SkipWithError("compile failed");
    return;
  }
  tavix_match_data *md = tavix_match_data_create_from_pattern_8(code, nullptr);
  const uint8_t *s = reinterpret_cast<const uint8_t *>(subject.data());
  for (auto _ : state) {
    const int rc = tavix_match_8(code, s, subject.size(), 0, 0, md, nullptr);
    if (rc != TAVIX_RC_NO_MATCH) {
      state.SkipWithError("unexpected result");
      break;
    }
    benchmark::DoNotOptimize(rc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(subject.size()));
  tavix_match_data_free_8(md);
  tavix_code_free_8(code);
}

void BM_Possessify_On(benchmark::State &state) {
  run(state, "\\d+\\s", 0, digit_runs(1 << 16));
}
void BM_Possessify_Off(benchmark::State &state) {
  run(state, "\\d+\\s", TAVIX_NO_AUTO_POSSESS, digit_runs(1 << 16));
}

void BM_StartBitmap_On(benchmark::State &state) {
  run(state, "(?:zebra|quark)\\d", 0, prose(1 << 20));
}
void BM_StartBitmap_Off(benchmark::State &state) {
  run(state, "(?:zebra|quark)\\d", TAVIX_NO_START_OPT, prose(1 << 20));
}

BENCHMARK(BM_Possessify_On);
BENCHMARK(BM_Possessify_Off);
BENCHMARK(BM_StartBitmap_On);
BENCHMARK(BM_StartBitmap_Off);

}  // namespace
