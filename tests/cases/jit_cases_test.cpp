// SPDX-License-Identifier: BSD-3-Clause
// Holds JIT-compiled code to the interpreter over every conformance case
// file. Each pattern is JIT-compiled for every mode its subjects select
// (complete, soft partial, hard partial); each subject is then matched
//  - by the interpreter (TAVIX_INTERPRET_ONLY): the reference;
//  - by tavix_match_8, which runs the generated code when the mode has some
//    and the options allow it, on the default 32 KB backtracking area;
//  - by a direct tavix_jit_match_8 call with a large assigned JIT stack,
//    whenever the general call ran generated code.
// The result code, every ovector pair, the mark and the number of callouts
// must agree, unless the subject carries a jit= note (case_file.h) whose
// category names a documented difference; the note's outcome then applies to
// the run on the default area and the direct run must still agree with the
// interpreter when the note is about the area running out.
//
// Patterns the JIT refuses are matched by the interpreter through both
// calls; each file's test prints how many patterns the JIT took and how many
// it refused, and the run ends with the totals.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "case_file.h"
#include "case_run.h"
#include "jit/jit_dispatch.h"
#include "jit/jit_internal.h"
#include "jit/mc.h"
#include "runtime/match_data.h"
#include "tavix.h"

namespace tavix::cases {
namespace {

struct Tally {
  size_t patterns = 0;  // compiled patterns
  size_t taken = 0;     // the JIT made code for every mode their subjects need
  size_t refused = 0;   // it made code for none of them
  size_t partly = 0;    // for some modes only
  size_t subjects_by_jit = 0;
  void add(const Tally &t) {
    patterns += t.patterns;
    taken += t.taken;
    refused += t.refused;
    partly += t.partly;
    subjects_by_jit += t.subjects_by_jit;
  }
};
Tally total;

class TallyReport : public ::testing::Environment {
 public:
  void TearDown() override {
    if (total.patterns == 0) return;
    std::printf(
        "JIT conformance, all files: %zu patterns, %zu taken by the JIT (%.1f%%), %zu "
        "refused, %zu for some modes only; %zu subjects run by generated code\n",
        total.patterns, total.taken, 100.0 * total.taken / total.patterns, total.refused,
        total.partly, total.subjects_by_jit);
  }
};
[[maybe_unused]] ::testing::Environment *const tally_report =
    ::testing::AddGlobalTestEnvironment(new TallyReport);

struct Outcome {
  int rc = 0;
  std::vector<size_t> pairs;
  bool has_mark = false;
  std::string mark;
  int callouts = 0;
  bool by_jit = false;  // generated code filled the block
};

std::string show(const Outcome &o) {
  std::ostringstream out;
  if (o.rc == TAVIX_RC_NO_MATCH)
    out << "nomatch";
  else if (o.rc < 0 && o.rc != TAVIX_RC_PARTIAL)
    out << "error " << o.rc;
  else {
    if (o.rc == TAVIX_RC_PARTIAL) out << "partial ";
    for (size_t i = 0; i + 1 < o.pairs.size(); i += 2) {
      if (o.pairs[i] == TAVIX_UNSET)
        out << "(-)";
      else
        out << "(" << o.pairs[i] << "," << o.pairs[i + 1] << ")";
    }
  }
  if (o.has_mark) out << " mark=" << o.mark;
  out << " callouts=" << o.callouts;
  return out.str();
}

enum class Via { interpreter, general, direct };

Outcome run(const tavix_code *code, const Subject &s, Via via, tavix_jit_stack *stack) {
  CalloutState counter{&s};
  tavix_match_context *mc = subject_context(s, &counter);
  if (stack != nullptr) tavix_jit_stack_assign_8(mc, nullptr, stack);
  tavix_match_data *md = tavix_match_data_create_from_pattern_8(code, nullptr);
  md->filled_by = 0xFF;
  const auto *subject = reinterpret_cast<const uint8_t *>(s.text.data());
  Outcome o;
  switch (via) {
    case Via::interpreter:
      o.rc = tavix_match_8(code, subject, s.text.size(), s.start_offset,
                           s.options | TAVIX_INTERPRET_ONLY, md, mc);
      break;
    case Via::general:
      o.rc = tavix_match_8(code, subject, s.text.size(), s.start_offset, s.options, md, mc);
      break;
    case Via::direct:
      o.rc = tavix_jit_match_8(code, subject, s.text.size(), s.start_offset, s.options, md, mc);
      break;
  }
  o.by_jit = md->filled_by == MATCHER_JIT;
  const size_t *ov = tavix_get_ovector_pointer_8(md);
  const size_t pairs = o.rc > 0                   ? static_cast<size_t>(o.rc)
                       : o.rc == 0                ? tavix_get_ovector_count_8(md)
                       : o.rc == TAVIX_RC_PARTIAL ? 1
                                                  : 0;
  o.pairs.assign(ov, ov + 2 * pairs);
  if (o.rc >= TAVIX_RC_PARTIAL) {
    if (const uint8_t *mark = tavix_get_mark_8(md); mark != nullptr) {
      o.has_mark = true;
      o.mark.assign(reinterpret_cast<const char *>(mark), mark[-1]);
    }
  }
  o.callouts = counter.calls;
  tavix_match_data_free_8(md);
  tavix_match_context_free_8(mc);
  return o;
}

bool same(const Outcome &a, const Outcome &b) {
  return a.rc == b.rc && a.pairs == b.pairs && a.has_mark == b.has_mark && a.mark == b.mark &&
         a.callouts == b.callouts;
}

// JIT-compiles `code` for the modes its subjects select and counts whether
// the JIT took the pattern.
void jit_compile_case(tavix_code *code, const Case &c, Tally *tally) {
  uint32_t modes = 0;
  for (const Subject &s : c.subjects) modes |= jit_mode_bit(jit_mode_for_match_options(s.options));
  if (modes == 0) modes = TAVIX_JIT_FULL;
  (void)tavix_jit_compile_8(code, modes);  // a refusal is counted below
  const jit_code_set *set = jit_code_of(code);
  int wanted = 0, have = 0;
  for (int mode = 0; mode < JIT_MODE_COUNT; ++mode) {
    if ((modes & jit_mode_bit(mode)) == 0) continue;
    ++wanted;
    if (set != nullptr && set->entry[mode] != nullptr) ++have;
  }
  tally->patterns++;
  if (have == wanted)
    tally->taken++;
  else if (have == 0)
    tally->refused++;
  else
    tally->partly++;
}

// The outcome a jit= note gives, on top of the interpreter's mark.
Outcome noted_outcome(const Subject &s, const Outcome &interpreted) {
  Outcome o = interpreted;
  if (s.check_jit) {
    o.rc = s.jit_rc;
    o.pairs = s.jit_pairs;
    if (s.jit_rc < 0 && s.jit_rc != TAVIX_RC_PARTIAL) o.pairs.clear();
  }
  if (s.jit_callouts >= 0) o.callouts = s.jit_callouts;
  return o;
}

class JitCaseFile : public ::testing::TestWithParam<std::string> {};

TEST_P(JitCaseFile, AgreesWithTheInterpreter) {
  std::vector<Case> cases;
  std::string error;
  ASSERT_TRUE(read_case_file(case_path(GetParam()), &cases, &error)) << error;
  tavix_jit_stack *stack = tavix_jit_stack_create_8(32768, 8u << 20, nullptr);
  ASSERT_NE(stack, nullptr);
  Tally tally;
  for (const Case &c : cases) {
    if (c.compile_error != 0) continue;
    int errorcode = 0;
    size_t erroroffset = 0;
    tavix_code *code = compile_case(c, 0, &errorcode, &erroroffset);
    if (code == nullptr) continue;  // reported by the interpreter's runner
    jit_compile_case(code, c, &tally);
    for (const Subject &s : c.subjects) {
      const std::string where = c.file + ":" + std::to_string(s.line) + ": /" + c.pattern + "/ " +
                                c.options_text + "\n  subject: " + s.source;
      const Outcome interpreted = run(code, s, Via::interpreter, nullptr);
      const Outcome general = run(code, s, Via::general, nullptr);
      if (!general.by_jit) {
        EXPECT_TRUE(same(general, interpreted)) << where << "\n  interpreted: " << show(interpreted)
                                                << "\n  general call: " << show(general);
        // A note is kept for when the generator takes the pattern.
        EXPECT_TRUE(s.jit_category.empty() || !jit_has_code_for(code, s.options))
            << where << "\n  a jit= note on a subject that generated code does not run";
        continue;
      }
      tally.subjects_by_jit++;
      const Outcome expected = s.jit_category.empty() ? interpreted : noted_outcome(s, interpreted);
      EXPECT_TRUE(same(general, expected))
          << where << "\n  interpreted:  " << show(interpreted)
          << (s.jit_category.empty() ? "" : "\n  noted (" + s.jit_category + "): " + show(expected))
          << "\n  JIT:          " << show(general);
      const Outcome direct = run(code, s, Via::direct, stack);
      const Outcome &direct_expected = s.jit_category == "jit_stack" ? interpreted : expected;
      EXPECT_TRUE(same(direct, direct_expected))
          << where << "\n  expected:     " << show(direct_expected)
          << "\n  direct call:  " << show(direct);
    }
    tavix_code_free_8(code);
  }
  tavix_jit_stack_free_8(stack);
  std::printf(
      "JIT conformance, %s: %zu patterns, %zu taken by the JIT, %zu refused, %zu for "
      "some modes only; %zu subjects run by generated code\n",
      GetParam().c_str(), tally.patterns, tally.taken, tally.refused, tally.partly,
      tally.subjects_by_jit);
  total.add(tally);
}

INSTANTIATE_TEST_SUITE_P(JitConformance, JitCaseFile, ::testing::ValuesIn(case_files()),
                         file_test_name);

// The reader takes jit= notes with a known category only.
TEST(JitNotes, Reader) {
  const std::string path = ::testing::TempDir() + "/jit_notes.txt";
  struct Note {
    const char *note;
    bool ok;
  };
  const Note notes[] = {
      {"jit=limits:error:-47", true},
      {"jit=jit_stack:error:-46", true},
      {"jit=start_skip:callouts=2", true},
      {"jit=callout_flags:nomatch", true},
      {"jit=limits:(0,1)", true},
      {"jit=speed:nomatch", false},
      {"jit=limits", false},
      {"jit=limits:maybe", false},
  };
  for (const Note &n : notes) {
    std::FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "/a/\n  a -> (0,1) %s\n", n.note);
    std::fclose(f);
    std::vector<Case> cases;
    std::string error;
    EXPECT_EQ(read_case_file(path, &cases, &error), n.ok) << n.note << " " << error;
  }
  std::vector<Case> cases;
  std::string error;
  std::FILE *f = std::fopen(path.c_str(), "w");
  std::fprintf(
      f, "/a/\n  a -> (0,1) jit=limits:partial(0,1)\n  a -> (0,1) jit=start_skip:callouts=3\n");
  std::fclose(f);
  ASSERT_TRUE(read_case_file(path, &cases, &error)) << error;
  const Subject &a = cases[0].subjects[0];
  EXPECT_EQ(a.jit_category, "limits");
  EXPECT_TRUE(a.check_jit);
  EXPECT_EQ(a.jit_rc, TAVIX_RC_PARTIAL);
  EXPECT_EQ(a.jit_pairs, (std::vector<size_t>{0, 1}));
  const Subject &b = cases[0].subjects[1];
  EXPECT_FALSE(b.check_jit);
  EXPECT_EQ(b.jit_callouts, 3);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tavix::cases
