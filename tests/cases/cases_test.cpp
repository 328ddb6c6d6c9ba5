// SPDX-License-Identifier: BSD-3-Clause
// Runs every conformance case file (tests/cases/*.txt) through the compiler,
// the interpreter and the DFA matcher. One test per file; a failure names
// the file and line, the pattern with its options, the subject with its
// match options, and the expected and actual outcomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "case_file.h"
#include "case_run.h"
#include "compile/format.h"
#include "tavix.h"

namespace tavix::cases {
namespace {

struct Actual {
  int rc = 0;
  std::vector<size_t> pairs;
  bool has_mark = false;
  std::string mark;
  int callouts = 0;
};

std::string show_pairs(const std::vector<size_t> &pairs) {
  std::ostringstream out;
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (pairs[i] == TAVIX_UNSET)
      out << "(-)";
    else
      out << "(" << pairs[i] << "," << pairs[i + 1] << ")";
  }
  return out.str();
}

std::string show(int rc, const std::vector<size_t> &pairs, bool has_mark, const std::string &mark) {
  std::string s;
  if (rc == TAVIX_RC_NO_MATCH)
    s = "nomatch";
  else if (rc == TAVIX_RC_PARTIAL)
    s = "partial " + show_pairs(pairs);
  else if (rc < 0)
    s = "error " + std::to_string(rc);
  else
    s = show_pairs(pairs);
  if (has_mark) s += " mark=" + mark;
  return s;
}

Actual interpret(const tavix_code *code, const Subject &s) {
  CalloutState callouts{&s};
  tavix_match_context *mc = subject_context(s, &callouts);
  tavix_match_data *md = tavix_match_data_create_from_pattern_8(code, nullptr);
  Actual a;
  a.rc = tavix_match_8(code, reinterpret_cast<const uint8_t *>(s.text.data()), s.text.size(),
                       s.start_offset, s.options | TAVIX_INTERPRET_ONLY, md, mc);
  const size_t *ov = tavix_get_ovector_pointer_8(md);
  size_t pairs = a.rc > 0 ? static_cast<size_t>(a.rc) : a.rc == TAVIX_RC_PARTIAL ? 1 : 0;
  a.pairs.assign(ov, ov + 2 * pairs);
  if (a.rc >= TAVIX_RC_PARTIAL) {
    const uint8_t *mark = tavix_get_mark_8(md);
    if (mark != nullptr) {
      a.has_mark = true;
      a.mark.assign(reinterpret_cast<const char *>(mark), mark[-1]);
    }
  }
  a.callouts = callouts.calls;
  tavix_match_data_free_8(md);
  tavix_match_context_free_8(mc);
  return a;
}

class CaseFile : public ::testing::TestWithParam<std::string> {};

TEST_P(CaseFile, Interpreter) {
  std::vector<Case> cases;
  std::string error;
  ASSERT_TRUE(read_case_file(case_path(GetParam()), &cases, &error)) << error;
  for (const Case &c : cases) {
    int errorcode = 0;
    size_t erroroffset = 0;
    tavix_code *code = compile_case(c, 0, &errorcode, &erroroffset);
    const std::string where =
        c.file + ":" + std::to_string(c.line) + ": /" + c.pattern + "/ " + c.options_text;
    if (c.compile_error != 0) {
      EXPECT_EQ(code, nullptr) << where << "\n  compiled, expected error " << c.compile_error;
      if (code == nullptr) {
        EXPECT_EQ(errorcode, c.compile_error) << where;
        if (c.compile_error_offset >= 0) {
          EXPECT_EQ(erroroffset, static_cast<size_t>(c.compile_error_offset)) << where;
        }
      }
      tavix_code_free_8(code);
      continue;
    }
    if (code == nullptr) {
      ADD_FAILURE() << where << "\n  compile error " << errorcode << " at " << erroroffset;
      continue;
    }
    for (const Subject &s : c.subjects) {
      Actual a = interpret(code, s);
      bool same =
          a.rc == s.rc && (s.rc < 0 && s.rc != TAVIX_RC_PARTIAL ? true : a.pairs == s.pairs);
      if (s.check_mark) same = same && a.has_mark == !s.mark.empty() && a.mark == s.mark;
      if (s.expect_callouts >= 0) same = same && a.callouts == s.expect_callouts;
      EXPECT_TRUE(same) << c.file << ":" << s.line << ": /" << c.pattern << "/ " << c.options_text
                        << "\n  subject: " << s.source << "  (match options 0x" << std::hex
                        << s.options << std::dec << ", offset " << s.start_offset << ")"
                        << "\n  expected: " << show(s.rc, s.pairs, s.check_mark, s.mark)
                        << "\n  actual:   " << show(a.rc, a.pairs, s.check_mark, a.mark)
                        << (s.expect_callouts >= 0 ? "  callouts=" + std::to_string(a.callouts)
                                                   : "");
    }
    tavix_code_free_8(code);
  }
}

// Opcode classes, read from the names in the opcode table so that a new or
// renumbered opcode falls into its class by what it is.
bool opcode_is(unsigned op, std::string_view part) {
  return std::string_view(opcode_name[op]).find(part) != std::string_view::npos;
}

// Whether the compiled program holds an opcode that `wanted` selects.
template <typename Pred>
bool program_has(const tavix_code *code, Pred wanted) {
  const bool utf = (code->effective_options & TAVIX_UTF) != 0;
  for (const uint8_t *p = code->program(); *p != OPC_STOP; p = next_item(p, utf))
    if (wanted(static_cast<unsigned>(*p))) return true;
  return false;
}

// Items whose DFA meaning differs from the interpreter's by design: atomic
// groups and possessive repeats (the DFA matcher keeps only their longest
// match), backtracking verbs, (*ACCEPT) included, and \K.
bool dfa_differs_by_design(const tavix_code *code) {
  return program_has(code, [](unsigned op) {
    return opcode_is(op, "POSS") || op == OPC_ATOMIC || op == OPC_RESET_START ||
           opcode_is(op, "VERB_") || op == OPC_CLOSE_CAPTURE;
  });
}

// Verbs that act on the start position of the attempt they end: which start
// positions the search tries decides what they see.
bool has_start_position_verb(const tavix_code *code) {
  return program_has(code, [](unsigned op) {
    return opcode_is(op, "VERB_PRUNE") || opcode_is(op, "VERB_SKIP") ||
           opcode_is(op, "VERB_THEN") || opcode_is(op, "VERB_COMMIT");
  });
}

bool is_limit(int rc) {
  return rc == TAVIX_RC_MATCH_LIMIT || rc == TAVIX_RC_DEPTH_LIMIT || rc == TAVIX_RC_HEAP_LIMIT;
}

// The options that only switch optimisations off must not change any
// outcome. Patterns with the verbs that end an attempt at its start position
// are left out: the start-of-match shortcuts decide which start positions
// such a verb sees. Limits are left out too: the number of frames a match
// needs depends on the optimisations.
TEST_P(CaseFile, OptimisationsChangeNothing) {
  std::vector<Case> cases;
  std::string error;
  ASSERT_TRUE(read_case_file(case_path(GetParam()), &cases, &error)) << error;
  const uint32_t variants[] = {TAVIX_NO_START_OPT, TAVIX_NO_AUTO_POSSESS, TAVIX_NO_DOTSTAR_ANCHOR,
                               TAVIX_NO_START_OPT | TAVIX_NO_AUTO_POSSESS};
  for (const Case &c : cases) {
    if (c.compile_error != 0) continue;
    for (uint32_t variant : variants) {
      int errorcode = 0;
      size_t erroroffset = 0;
      tavix_code *code = compile_case(c, variant, &errorcode, &erroroffset);
      if (code == nullptr) continue;  // reported by the Interpreter test
      if (has_start_position_verb(code)) {
        tavix_code_free_8(code);
        break;
      }
      for (const Subject &s : c.subjects) {
        if (is_limit(s.rc) || !s.callout_results.empty()) continue;
        Actual a = interpret(code, s);
        bool same =
            a.rc == s.rc && (s.rc < 0 && s.rc != TAVIX_RC_PARTIAL ? true : a.pairs == s.pairs);
        EXPECT_TRUE(same) << c.file << ":" << s.line << ": /" << c.pattern << "/ " << c.options_text
                          << " with extra options 0x" << std::hex << variant << std::dec
                          << "\n  subject: " << s.source
                          << "\n  expected: " << show(s.rc, s.pairs, false, "")
                          << "\n  actual:   " << show(a.rc, a.pairs, false, "");
      }
      tavix_code_free_8(code);
    }
  }
}

// The DFA matcher's refusals: items, conditions and the invalid-UTF mode it
// does not support, and the recursion and workspace limits of its own.
bool dfa_refusal(int rc) {
  return rc == TAVIX_RC_DFA_INVALID_UTF || rc == TAVIX_RC_DFA_UNSUPPORTED_ITEM ||
         rc == TAVIX_RC_DFA_UNSUPPORTED_CONDITION || rc == TAVIX_RC_DFA_RECURSION ||
         rc == TAVIX_RC_DFA_WORKSPACE_FULL || rc == TAVIX_RC_RECURSION_LOOP;
}

// Runs a subject through the DFA matcher with the subject's match options,
// limits and callouts.
Actual run_dfa(const tavix_code *code, const Subject &s, std::vector<int32_t> *workspace) {
  CalloutState callouts{&s};
  tavix_match_context *mc = subject_context(s, &callouts);
  constexpr uint32_t pairs = 100;
  tavix_match_data *md = tavix_match_data_create_8(pairs, nullptr);
  Actual a;
  a.rc = tavix_dfa_match_8(code, reinterpret_cast<const uint8_t *>(s.text.data()), s.text.size(),
                           s.start_offset, s.options, md, mc, workspace->data(), workspace->size());
  const size_t *ov = tavix_get_ovector_pointer_8(md);
  const size_t n = a.rc > 0                   ? static_cast<size_t>(a.rc)
                   : a.rc == 0                ? pairs
                   : a.rc == TAVIX_RC_PARTIAL ? 1
                                              : 0;
  a.pairs.assign(ov, ov + 2 * n);
  a.callouts = callouts.calls;
  tavix_match_data_free_8(md);
  tavix_match_context_free_8(mc);
  return a;
}

// Every case through the DFA matcher. A subject with a dfa= outcome must
// give exactly that. Otherwise, compiled without auto-possessification
// (which would turn repeats possessive), a pattern without the items above
// must find its match where the interpreter does (the case's expected
// outcome), and the interpreter's match end must be one of the DFA's match
// ends; partial matches, errors, limits and callouts are the interpreter's
// own there and are left out.
TEST_P(CaseFile, Dfa) {
  std::vector<Case> cases;
  std::string error;
  ASSERT_TRUE(read_case_file(case_path(GetParam()), &cases, &error)) << error;
  constexpr uint32_t partial = TAVIX_PARTIAL_FALLBACK | TAVIX_PARTIAL_FIRST;
  std::vector<int32_t> workspace(5000);
  for (const Case &c : cases) {
    if (c.compile_error != 0) continue;
    int errorcode = 0;
    size_t erroroffset = 0;
    tavix_code *stated = compile_case(c, 0, &errorcode, &erroroffset);
    tavix_code *code = compile_case(c, TAVIX_NO_AUTO_POSSESS, &errorcode, &erroroffset);
    if (stated == nullptr || code == nullptr) {  // reported by the Interpreter test
      tavix_code_free_8(stated);
      tavix_code_free_8(code);
      continue;
    }
    const bool invariant = !dfa_differs_by_design(code);
    for (const Subject &s : c.subjects) {
      const std::string where = c.file + ":" + std::to_string(s.line) + ": /" + c.pattern + "/ " +
                                c.options_text + "\n  subject: " + s.source;
      if (s.check_dfa) {
        Actual a = run_dfa(stated, s, &workspace);
        const bool same =
            a.rc == s.dfa_rc &&
            (s.dfa_rc < 0 && s.dfa_rc != TAVIX_RC_PARTIAL ? true : a.pairs == s.dfa_pairs);
        EXPECT_TRUE(same) << where << "\n  expected DFA: " << show(s.dfa_rc, s.dfa_pairs, false, "")
                          << "\n  actual DFA:   " << show(a.rc, a.pairs, false, "");
        continue;
      }
      if (!invariant || s.rc < TAVIX_RC_NO_MATCH || (s.options & partial) != 0 ||
          s.match_limit >= 0 || s.depth_limit >= 0 || s.heap_limit >= 0 ||
          !s.callout_results.empty() || s.expect_callouts >= 0)
        continue;
      Actual a = run_dfa(code, s, &workspace);
      if (dfa_refusal(a.rc)) {
        ADD_FAILURE() << where << "\n  the DFA matcher refuses with " << a.rc
                      << ": say so with dfa=error:" << a.rc;
        continue;
      }
      bool same = (a.rc >= 0) == (s.rc >= 0) && a.rc >= TAVIX_RC_NO_MATCH;
      if (same && a.rc >= 0) {
        same = a.pairs[0] == s.pairs[0];
        bool found = a.rc == 0;
        for (size_t i = 1; i < a.pairs.size(); i += 2) found = found || a.pairs[i] == s.pairs[1];
        same = same && found;
      }
      EXPECT_TRUE(same) << where << "  (match options 0x" << std::hex << s.options << std::dec
                        << ", offset " << s.start_offset << ")"
                        << "\n  interpreter: " << show(s.rc, s.pairs, false, "")
                        << "\n  DFA:         " << show(a.rc, a.pairs, false, "");
    }
    tavix_code_free_8(stated);
    tavix_code_free_8(code);
  }
}

INSTANTIATE_TEST_SUITE_P(Conformance, CaseFile, ::testing::ValuesIn(case_files()), file_test_name);

}  // namespace
}  // namespace tavix::cases
