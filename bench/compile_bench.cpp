// SPDX-License-Identifier: BSD-3-Clause
// Compile time of tavix_compile_8: realistic patterns, and generated long
// patterns of 1 k, 10 k and 100 k characters in six families (a long
// literal, many alternatives, nesting up to the default limit, many named
// groups, many subroutine calls, long classes). Compile time must grow
// linearly with pattern length; the "compiled" counter says whether the
// pattern fitted the 64 KB program limit (a pattern that does not ends with
// error 120 after the parse and the sizing pass, which are then what is
// timed). Bytes per second are pattern bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "tavix.h"

namespace {

using tavix::bench::count_bytes;
using tavix::bench::repeat_to;

void compile_loop(benchmark::State &state, const std::string &pattern, uint32_t options,
                  tavix_compile_context *ctx = nullptr) {
  int error = 0;
  size_t offset = 0;
  bool compiled = false;
  for (auto _ : state) {
    tavix_code *code = tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern.data()),
                                       pattern.size(), options, &error, &offset, ctx);
    compiled = code != nullptr;
    benchmark::DoNotOptimize(code);
    tavix_code_free_8(code);
  }
  state.counters["compiled"] = compiled ? 1 : 0;
  count_bytes(state, pattern.size());
}

// ---- realistic patterns -----------------------------------------------------

void BM_Realistic(benchmark::State &state, const char *pattern, uint32_t options) {
  compile_loop(state, pattern, options);
}
BENCHMARK_CAPTURE(BM_Realistic, date, "(\\d{4})-(\\d{2})-(\\d{2})", 0);
BENCHMARK_CAPTURE(BM_Realistic, email, "[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}", 0);
BENCHMARK_CAPTURE(BM_Realistic, log_line,
                  "^(?<ip>\\d{1,3}(?:\\.\\d{1,3}){3}) \\S+ \\S+ \\[(?<time>[^\\]]+)\\] "
                  "\"(?<method>GET|POST|PUT|DELETE) (?<path>\\S+) HTTP/(?<ver>\\d\\.\\d)\" "
                  "(?<status>\\d{3}) (?<size>\\d+|-)",
                  0);
BENCHMARK_CAPTURE(BM_Realistic, words20,
                  "\\b(?:alpha|bravo|charlie|delta|echo|foxtrot|golf|hotel|india|juliet|kilo|"
                  "lima|mike|november|oscar|papa|quebec|romeo|sierra|tango)\\b",
                  0);
BENCHMARK_CAPTURE(BM_Realistic, unicode_class, "[\\p{L}\\p{Nd}_\\x{2000}-\\x{206F}]+\\p{Greek}",
                  TAVIX_UTF);

// ---- generated long patterns ------------------------------------------------

std::string long_literal(size_t n) {
  return repeat_to("abcdefghij", n);
}

std::string alternatives(size_t n) {
  std::string s = repeat_to("abcd|", n);
  s.pop_back();
  return s;
}

// Blocks nested 200 deep (below the default limit of 250), repeated.
std::string nesting(size_t n) {
  std::string block(200, '(');
  block.push_back('a');
  block.append(200, ')');
  std::string s = repeat_to(block, n);
  return s;
}

std::string named_groups(size_t n) {
  std::string s;
  for (unsigned i = 0;; ++i) {
    const std::string g = "(?<g" + std::to_string(i) + ">a)";
    if (s.size() + g.size() > n) break;
    s += g;
  }
  return s;
}

std::string calls(size_t n) {
  std::string s("(a|b)");
  s.append(repeat_to("x(?1)", n - 5));
  return s;
}

std::string long_class(size_t n) {
  std::string s("[");
  s.append(repeat_to("a-z0-9_.\\d", n - 2));
  s.push_back(']');
  return s;
}

void BM_Long(benchmark::State &state, std::string (*make)(size_t)) {
  compile_loop(state, make(static_cast<size_t>(state.range(0))), 0);
}
BENCHMARK_CAPTURE(BM_Long, literal, long_literal)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK_CAPTURE(BM_Long, alternatives, alternatives)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK_CAPTURE(BM_Long, nesting, nesting)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK_CAPTURE(BM_Long, named_groups, named_groups)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK_CAPTURE(BM_Long, calls, calls)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK_CAPTURE(BM_Long, long_class, long_class)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace
