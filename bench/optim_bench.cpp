// SPDX-License-Identifier: BSD-3-Clause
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
//   RequiredUnitHuge/*: a*b on 5.1 million a's, past the length at which
//     the required-unit search used to be skipped: one search for the
//     absent b ends the call (Anchored: ^a*b, whose single attempt runs
//     the repeat to the end instead).
//   LiteralPrefixes/*, RequiredString/*, RunSkip/*: the start plan's
//     shortcuts (an alternation of words; [a-z]+ing over words without
//     "ing"; \w+\d over words without digits) with and without
//     TAVIX_NO_START_OPT.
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

std::string huge_a() {
  return std::string(5100000, 'a');
}

void BM_RequiredUnitHuge_On(benchmark::State &state) {
  run(state, "a*b", 0, huge_a());
}
void BM_RequiredUnitHuge_Anchored(benchmark::State &state) {
  run(state, "^a*b", 0, huge_a());
}

const char *const WORDS = "river|castle|engine|garden|silver|window|mountain|station";

void BM_LiteralPrefixes_On(benchmark::State &state) {
  run(state, WORDS, 0, prose(1 << 20));
}
void BM_LiteralPrefixes_Off(benchmark::State &state) {
  run(state, WORDS, TAVIX_NO_START_OPT, prose(1 << 20));
}

void BM_RequiredString_On(benchmark::State &state) {
  run(state, "[a-z]+ing", 0, prose(1 << 20));
}
void BM_RequiredString_Off(benchmark::State &state) {
  run(state, "[a-z]+ing", TAVIX_NO_START_OPT, prose(1 << 20));
}

void BM_RunSkip_On(benchmark::State &state) {
  run(state, "\\w+\\d", 0, prose(1 << 20));
}
void BM_RunSkip_Off(benchmark::State &state) {
  run(state, "\\w+\\d", TAVIX_NO_START_OPT, prose(1 << 20));
}

BENCHMARK(BM_Possessify_On);
BENCHMARK(BM_Possessify_Off);
BENCHMARK(BM_StartBitmap_On);
BENCHMARK(BM_StartBitmap_Off);
BENCHMARK(BM_RequiredUnitHuge_On);
BENCHMARK(BM_RequiredUnitHuge_Anchored);
BENCHMARK(BM_LiteralPrefixes_On);
BENCHMARK(BM_LiteralPrefixes_Off);
BENCHMARK(BM_RequiredString_On);
BENCHMARK(BM_RequiredString_Off);
BENCHMARK(BM_RunSkip_On);
BENCHMARK(BM_RunSkip_Off);

}  // namespace
