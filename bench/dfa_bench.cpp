// SPDX-License-Identifier: BSD-3-Clause
// The DFA matcher beside the interpreter on the engine benchmark's cases
// (hand-assembled programs, so the compiler's choices do not enter): each
// case runs once through tavix_match_8 and once through tavix_dfa_match_8.
// The back-reference case is left out: the DFA matcher refuses back
// references. Figures are bytes of subject per second.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "../tests/match/program_builder.h"
#include "bench_support.h"

namespace {

using tavix::testing::Pattern;
using tavix::testing::ProgramBuilder;
using namespace tavix;
using namespace tavix::bench;

// The members are factories, so nothing is assembled until run_case calls them; the two benchmarks
// of a case each build their own program and subject.
struct BenchCase {
  const char *name;
  std::function<Pattern()> pattern;
  std::function<std::string()> subject;
  // The two codes differ where captures are set: GroupRepeat gives 3 from the interpreter (whole
  // match, groups 1 and 2) but 1 from the DFA matcher.
  int interpreter_rc;
  int dfa_rc;
};

const std::vector<BenchCase> &cases() {
  // The registered benchmarks keep references to these elements, so the vector lives as long as
  // the process and must not change once built.
  static const std::vector<BenchCase> all = {
      {"LiteralEveryPosition",
       [] {
         ProgramBuilder b;
         b.lit("worse");
         return b.finish();
       },
       [] { return prose(1 << 20); }, -1, -1},
      {"LiteralFirstUnit",
       [] {
         ProgramBuilder b;
         b.lit("worse").header([](tavix_code *c) {
           // These header fields are set by hand, so they must agree with the literal: a wrong
           // first unit would make the driver skip real matches.
           c->code_flags |= CF_FIRST_KNOWN;
           c->first_unit = 'w';
         });
         return b.finish();
       },
       [] { return prose(1 << 20); }, -1, -1},
      {"ClassRepeat",
       [] {
         ProgramBuilder b;
         // The class leaves out the newline, so the repeat runs through the whole text and stops
         // at the final "\n", which the literal then takes.
         b.set("a-z ,.").op(OPC_QUANT_PLUS).lit("\n");
         return b.finish();
       },
       [] { return repeat_to("the age of wisdom, the epoch of belief. ", 1 << 20) + "\n"; }, 1, 1},
      {"TypeRepeatSearch",
       [] {
         ProgramBuilder b(TAVIX_UTF);
         b.rep(OPC_CTYPE_PLUS, OPC_ONE_WORD).lit("!");
         return b.finish();
       },
       [] { return prose(1 << 18); }, -1, -1},
      {"GroupRepeat",
       [] {
         ProgramBuilder b;
         b.open(OPC_GROUP).open(OPC_CAPTURE, 1).lit("ab").close().alt();
         // 64 KiB hold 32768 pairs and the last two are "cd" and "ab", so both groups are set when
         // the end is reached.
         b.open(OPC_CAPTURE, 2).lit("cd").close().close(OPC_GROUP_END_REPEAT);
         b.op(OPC_AT_SUBJECT_END);
         return b.finish();
       },
       [] { return repeat_to("abcdcdab", 1 << 16); }, 3, 1},
      {"CaselessLiteralFirstUnit",
       [] {
         ProgramBuilder b;
         b.lit("zebra", OPC_LIT_NC).header([](tavix_code *c) {
           c->code_flags |= CF_FIRST_KNOWN | CF_FIRST_NOCASE;
           c->first_unit = 'z';
         });
         return b.finish();
       },
       [] { return prose(4 << 20); }, -1, -1},
      {"RareLiteral",
       [] {
         ProgramBuilder b;
         b.lit("quixotic").header([](tavix_code *c) {
           c->code_flags |= CF_FIRST_KNOWN;
           c->first_unit = 'q';
         });
         return b.finish();
       },
       [] {
         std::string text = prose(4 << 20);
         // Eight bytes replace eight, so the size stays the same and nearly the whole text is
         // searched before the match.
         text.replace(text.size() - 100, 8, "quixotic");
         return text;
       },
       1, 1},
  };
  return all;
}

void run_case(benchmark::State &state, const BenchCase &c, bool dfa) {
  const Pattern p = c.pattern();
  const std::string subject = c.subject();
  const uint8_t *s = reinterpret_cast<const uint8_t *>(subject.data());
  tavix_match_data *md = tavix_match_data_create_from_pattern_8(p.code(), nullptr);
  std::vector<int32_t> workspace(1000);
  const int expected = dfa ? c.dfa_rc : c.interpreter_rc;
  repeat_match(state, subject.size(), expected, [&] {
    return dfa ? tavix_dfa_match_8(p.code(), s, subject.size(), 0, 0, md, nullptr, workspace.data(),
                                   workspace.size())
               : tavix_match_8(p.code(), s, subject.size(), 0, 0, md, nullptr);
  });
  tavix_match_data_free_8(md);
}

// Initialising this constant registers the benchmarks as a side effect, at static initialisation.
const bool registered = [] {
  for (const BenchCase &c : cases()) {
    benchmark::RegisterBenchmark((std::string("Interpreter/") + c.name).c_str(),
                                 [&c](benchmark::State &st) { run_case(st, c, false); });
    benchmark::RegisterBenchmark((std::string("Dfa/") + c.name).c_str(),
                                 [&c](benchmark::State &st) { run_case(st, c, true); });
  }
  return true;
}();

}  // namespace
