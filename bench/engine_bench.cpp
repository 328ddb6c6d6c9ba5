// SPDX-License-Identifier: BSD-3-Clause
// Interpreter throughput. On hand-assembled programs (independent of the
// compiler's choices): a literal searched position by position and with the
// first-unit shortcut, class and type repeats, a group repeat with captures,
// a repeated back reference, and the driver's start-of-match searches. On
// compiled patterns: find-all loops over prose (one of them with verbs) and
// over bracketed text (recursion and subroutine calls).
// Figures are bytes of subject per second. The Jit<...> variants run the
// same workloads through generated code (where a backend runs), for ratios
// against the interpreter.
#include <benchmark/benchmark.h>

#include <string>

#include "../tests/match/program_builder.h"
#include "bench_support.h"
#include "compile/compile_driver.h"

namespace {

using tavix::testing::Pattern;
using tavix::testing::ProgramBuilder;
using namespace tavix;
using namespace tavix::bench;

// Set while a Jit<...> variant runs: the pattern is JIT-compiled first.
bool jit_variant = false;

template <void (*Workload)(benchmark::State &)>
void Jit(benchmark::State &state) {
  jit_variant = true;
  Workload(state);
  jit_variant = false;
}

// For a JIT variant, JIT-compiles `code`; false (the benchmark skipped)
// when there is no generated code for it.
bool prepare(benchmark::State &state, tavix_code *code) {
  if (!jit_variant) return true;
  size_t size = 0;
  if (tavix_jit_compile_8(code, TAVIX_JIT_FULL) != 0 ||
      tavix_pattern_info_8(code, TAVIX_INFO_JIT_CODE_SIZE, &size) != 0 || size == 0) {
    state.SkipWithError("no generated code for the pattern");
    return false;
  }
  return true;
}

void run(benchmark::State &state, Pattern p, const std::string &subject, int expected) {
  if (prepare(state, p.code())) match_each_iteration(state, p.code(), subject, expected);
  release_jit_code(p.code());
}

// "worse" never occurs: every position is tried by the engine.
void BM_LiteralEveryPosition(benchmark::State &state) {
  ProgramBuilder b;
  b.lit("worse");
  run(state, b.finish(), prose(1 << 20), -1);
}

// The same with the first code unit known: memchr skips ahead.
void BM_LiteralFirstUnit(benchmark::State &state) {
  ProgramBuilder b;
  b.lit("worse").header([](tavix_code *c) {
    c->code_flags |= CF_FIRST_KNOWN;
    c->first_unit = 'w';
  });
  run(state, b.finish(), prose(1 << 20), -1);
}

// [a-z ,.]+ over prose, anchored: one long class run, then a newline.
void BM_ClassRepeat(benchmark::State &state) {
  ProgramBuilder b;
  b.set("a-z ,.").op(OPC_QUANT_PLUS).lit("\n");
  std::string text = repeat_to("the age of wisdom, the epoch of belief. ", 1 << 20);
  text += "\n";
  run(state, b.finish(), text, 1);
}

// \w+ in UTF mode over ASCII words separated by spaces, searched.
void BM_TypeRepeatSearch(benchmark::State &state) {
  ProgramBuilder b(TAVIX_UTF);
  b.rep(OPC_CTYPE_PLUS, OPC_ONE_WORD).lit("!");
  run(state, b.finish(), prose(1 << 18), -1);
}

// (?:(ab)|(cd))+\z with captures over 64 KiB: one frame per iteration.
void BM_GroupRepeatCaptures(benchmark::State &state) {
  ProgramBuilder b;
  b.open(OPC_GROUP)
      .open(OPC_CAPTURE, 1)
      .lit("ab")
      .close()
      .alt()
      .open(OPC_CAPTURE, 2)
      .lit("cd")
      .close();
  b.close(OPC_GROUP_END_REPEAT).op(OPC_AT_SUBJECT_END);
  run(state, b.finish(), repeat_to("abcdcdab", 1 << 16), 3);
}

// (abc)\1*x: a long repeated back reference that gives back by arithmetic.
void BM_BackReference(benchmark::State &state) {
  ProgramBuilder b;
  b.open(OPC_CAPTURE, 1).lit("abc").close().op(OPC_BACKREF).u16(1).op(OPC_QUANT_STAR).lit("x");
  b.header([](tavix_code *c) { c->effective_options |= TAVIX_ANCHOR_START; });
  run(state, b.finish(), repeat_to("abc", 1 << 20), -1);
}

// Driver level: a caseless literal found by searching both cases of its
// first unit, in 4 MiB of prose.
void BM_CaselessLiteralFirstUnit(benchmark::State &state) {
  ProgramBuilder b;
  b.lit("zebra", OPC_LIT_NC).header([](tavix_code *c) {
    c->code_flags |= CF_FIRST_KNOWN | CF_FIRST_NOCASE;
    c->first_unit = 'z';
  });
  run(state, b.finish(), prose(4 << 20), -1);
}

// A rare literal in 4 MiB of prose, found by the first-unit search.
void BM_RareLiteral(benchmark::State &state) {
  ProgramBuilder b;
  b.lit("quixotic").header([](tavix_code *c) {
    c->code_flags |= CF_FIRST_KNOWN;
    c->first_unit = 'q';
  });
  std::string text = prose(4 << 20);
  text.replace(text.size() - 100, 8, "quixotic");
  run(state, b.finish(), text, 1);
}

// a.*z with z absent: the required-unit search rejects the subject at once.
void BM_RequiredUnitRejection(benchmark::State &state) {
  ProgramBuilder b;
  b.lit("a").rep(OPC_CTYPE_STAR, OPC_DOT).lit("z").header([](tavix_code *c) {
    c->code_flags |= CF_FIRST_KNOWN | CF_REQ_KNOWN;
    c->first_unit = 'a';
    c->required_unit = 'z';
  });
  run(state, b.finish(), prose(4 << 20), -1);
}

// a*b compiled, on n a's (the b absent): the required unit's one scan ends
// the call at any subject length, so the rows show the same bytes/s on
// either side of five million units.
void BM_UnanchoredRequiredUnitLongSubject(benchmark::State &state) {
  tavix_code *code = compile_or_skip(state, "a*b", 0);
  if (code == nullptr) return;
  match_each_iteration(state, code, std::string(static_cast<size_t>(state.range(0)), 'a'), -1);
  tavix_code_free_8(code);
}

// [a-z]?\d+[xy] over runs of 40 digits that no x or y follows (one x ends
// the subject): every start inside a run meets
// the same digits again. The JIT's early-fail words let those attempts fail
// at once; position by position the work grows with the square of the run.
void BM_RepeatRetried(benchmark::State &state) {
  tavix_code *code = compile_or_skip(state, "[a-z]?\\d+[xy]", 0);
  if (code == nullptr) return;
  const std::string text = repeat_to("1234567890123456789012345678901234567890 ", 1 << 16) + "x";
  if (prepare(state, code)) match_each_iteration(state, code, text, -1);
  tavix_code_free_8(code);
}

// ^x over many lines in multiline mode: only line starts are tried.
void BM_LineStartOverLines(benchmark::State &state) {
  ProgramBuilder b;
  b.op(OPC_CARET_ML).lit("xyz").header([](tavix_code *c) { c->code_flags |= CF_LINE_START; });
  run(state, b.finish(), prose(4 << 20), -1);
}

// Compiled patterns: every match in 1 MiB of prose, as an application's
// find-all loop would do it.
void find_all(benchmark::State &state, const char *pattern, uint32_t options,
              const std::string &subject) {
  tavix_code *code = compile_or_skip(state, pattern, options);
  if (code == nullptr) return;
  if (!prepare(state, code)) {
    tavix_code_free_8(code);
    return;
  }
  tavix_match_data *md = tavix_match_data_create_from_pattern_8(code, nullptr);
  const uint8_t *s = reinterpret_cast<const uint8_t *>(subject.data());
  int64_t matches = 0;
  for (auto _ : state) {
    size_t start = 0;
    uint32_t match_options = 0;
    while (start <= subject.size()) {
      int rc = tavix_match_8(code, s, subject.size(), start, match_options, md, nullptr);
      // The subject was checked once; later calls need not check it again.
      match_options = TAVIX_SKIP_UTF_CHECK;
      if (rc < 0) break;
      const size_t *ov = tavix_get_ovector_pointer_8(md);
      matches++;
      start = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
    }
  }
  state.counters["matches/iteration"] =
      static_cast<double>(matches) / static_cast<double>(state.iterations());
  count_bytes(state, subject.size());
  tavix_match_data_free_8(md);
  tavix_code_free_8(code);
}

void BM_CompiledWordLiteral(benchmark::State &state) {
  find_all(state, "\\bworst\\b", 0, prose(1 << 20));
}
void BM_CompiledCaselessAlternation(benchmark::State &state) {
  find_all(state, "(?:times|wisdom|belief)", TAVIX_IGNORE_CASE, prose(1 << 20));
}
void BM_CompiledCapturesWords(benchmark::State &state) {
  find_all(state, "(\\w+) (of) (\\w+)", 0, prose(1 << 20));
}
void BM_CompiledLinesContaining(benchmark::State &state) {
  find_all(state, "^.*epoch.*$", TAVIX_LINE_ANCHORS, prose(1 << 20));
}
void BM_CompiledUtfClassRun(benchmark::State &state) {
  find_all(state, "[\\p{L}]+", TAVIX_UTF, prose(1 << 18));
}
// Backtracking verbs: (*THEN) traps in a group with alternatives, and a
// named skip that finds its mark.
void BM_CompiledVerbs(benchmark::State &state) {
  find_all(state, "(?:\\w+(*THEN)\\s+of\\s+\\w+|(*MARK:m)\\w+\\s(*SKIP:m)belief)", 0,
           prose(1 << 20));
}

// Recursion: balanced brackets, nested three deep, found by a whole-pattern
// recursion and by a subroutine call of a numbered group.
std::string bracketed() {
  return repeat_to("x (alpha (beta [gamma (delta) eta] eps) zeta) [y (z)] ", 1 << 20);
}
void BM_CompiledRecursion(benchmark::State &state) {
  find_all(state, "\\((?:[^()]++|(?R))*\\)", 0, bracketed());
}
void BM_CompiledSubroutineCall(benchmark::State &state) {
  find_all(state, "(\\[(?:[^][]++|(?1))*\\])|\\((?:[^()]++|(?1))*\\)", 0, bracketed());
}

// Class-led patterns whose first unit is unknown: a clock time found by the
// colon two units in, and four classes in a row.
std::string log_text() {
  return repeat_to("id 42 at 7:5 x9 said 3:1 and 88 then 1:23 ok; 2025-01-07 12:34 up\n", 1 << 20);
}
void BM_CompiledClockTimes(benchmark::State &state) {
  find_all(state, "\\d\\d:\\d\\d", 0, log_text());
}
void BM_CompiledClassQuartet(benchmark::State &state) {
  find_all(state, "[a-e][f-j][k-o][p-t]", 0, prose(1 << 20));
}

BENCHMARK(BM_CompiledWordLiteral);
BENCHMARK(BM_CompiledCaselessAlternation);
BENCHMARK(BM_CompiledCapturesWords);
BENCHMARK(BM_CompiledLinesContaining);
BENCHMARK(BM_CompiledUtfClassRun);
BENCHMARK(BM_CompiledVerbs);
BENCHMARK(BM_CompiledRecursion);
BENCHMARK(BM_CompiledSubroutineCall);
BENCHMARK(BM_CompiledClockTimes);
BENCHMARK(BM_CompiledClassQuartet);
BENCHMARK(BM_LiteralEveryPosition);
BENCHMARK(BM_CaselessLiteralFirstUnit);
BENCHMARK(BM_RareLiteral);
BENCHMARK(BM_RequiredUnitRejection);
BENCHMARK(BM_UnanchoredRequiredUnitLongSubject)->Arg(4900000)->Arg(5100000)->Arg(20000000);
BENCHMARK(BM_LineStartOverLines);
BENCHMARK(BM_LiteralFirstUnit);
BENCHMARK(BM_ClassRepeat);
BENCHMARK(BM_TypeRepeatSearch);
BENCHMARK(BM_GroupRepeatCaptures);
BENCHMARK(BM_BackReference);
BENCHMARK(BM_RepeatRetried);

}  // namespace

// The character and repeat workloads through generated code.
BENCHMARK(Jit<BM_LiteralEveryPosition>);
BENCHMARK(Jit<BM_ClassRepeat>);
BENCHMARK(Jit<BM_TypeRepeatSearch>);
BENCHMARK(Jit<BM_BackReference>);
BENCHMARK(Jit<BM_RepeatRetried>);
BENCHMARK(Jit<BM_CompiledWordLiteral>);
BENCHMARK(Jit<BM_CompiledCaselessAlternation>);
BENCHMARK(Jit<BM_CompiledCapturesWords>);
BENCHMARK(Jit<BM_CompiledLinesContaining>);
BENCHMARK(Jit<BM_CompiledUtfClassRun>);
BENCHMARK(Jit<BM_CompiledVerbs>);
BENCHMARK(Jit<BM_CompiledRecursion>);
BENCHMARK(Jit<BM_CompiledSubroutineCall>);
BENCHMARK(Jit<BM_CompiledClockTimes>);
BENCHMARK(Jit<BM_CompiledClassQuartet>);
