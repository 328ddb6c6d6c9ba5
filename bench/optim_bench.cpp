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

#include "bench_support.h"
#include "tavix.h"

namespace {

using namespace tavix::bench;

std::string digit_runs(size_t size) {
  std::string out;
  while (out.size() < size) out += std::string(200, '7') + "x";
  out.resize(size);
  return out;
}

void run(benchmark::State &state, const char *pattern, uint32_t options,
         const std::string &subject) {
  tavix_code *code = compile_or_skip(state, pattern, options);
  if (code == nullptr) return;
  match_each_iteration(state, code, subject, TAVIX_RC_NO_MATCH);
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
