// SPDX-License-Identifier: BSD-3-Clause
// The conformance case format, and its reader.
//
// A case file is plain text, one theme per file. Blank lines and lines whose
// first character is '#' are ignored. A pattern line starts with '/' in the
// first column; the pattern is everything up to the last '/' on the line,
// passed to the compiler byte for byte. Words after it set compile options
// (see the table in case_file.cpp: i m s x xx n U J utf ucp anchored ...,
// newline=crlf, bsr=anycrlf, extra words such as whole_word, limits such as
// match_limit=N that go into the pattern-independent match context). A
// pattern line may end with "-> error N" (optionally "at OFFSET") when the
// pattern must not compile; then it has no subject lines.
//
// Every following line that starts with white space is a subject of that
// pattern:
//
//     <subject> [@option ...] -> <expected>
//
// The subject is read with the escapes \n \r \t \f \v \e \0 \\ \xhh (a
// byte) and \x{h...} (the code point's UTF-8 form); leading and trailing
// white space is not part of it (write \x20). Match options are words
// starting with '@': @notbol @noteol @notempty @notempty_atstart @soft
// @hard @anchored @endanchored @no_utf_check @offset=N (start offset)
// @match_limit=N @depth_limit=N @heap_limit=N @offset_limit=N, and
// @callout=N:V (the callout numbered N returns V; string callouts have
// number 0; every other callout returns 0). With any @callout word, or with
// "callouts=K" in the expected outcome, a callout function is installed that
// counts its calls.
//
// The expected outcome is one of
//     (s,e)(s,e)(-)...   offset pairs from pair 0, (-) for an unset group
//     nomatch
//     partial (s,e)
//     error N            a negative result
// optionally followed by "mark=NAME" (the mark the match data reports),
// "callouts=K" (how many times the callout function was called) and
// "dfa=OUTCOME", what the DFA matcher reports for the same subject when it
// differs from what the interpreter's result implies: all its matches as
// "(s,e)(s,e)..." longest first, "nomatch", "partial(s,e)" or "error:N".
// Without it the DFA matcher is held to the invariant its runner checks.
// "jit=CATEGORY:OUTCOME" (same outcome forms) or "jit=CATEGORY:callouts=K"
// says what JIT-compiled code reports where it differs from the
// interpreter by design; CATEGORY names the reason and is one of
// jit_note_categories.
#ifndef TAVIX_TESTS_CASES_CASE_FILE_H
#define TAVIX_TESTS_CASES_CASE_FILE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavix::cases {

// Why generated code may report something else than the interpreter:
// "limits" (the match limit counts other steps; depth and heap limits do not
// apply), "jit_stack" (its backtracking area runs out), "callout_flags"
// (callouts see no attempt-start or backtrack events), "start_skip" (its
// start-of-match shortcuts skip other start positions, which verbs and
// callouts can see).
inline constexpr const char *jit_note_categories[] = {"limits", "jit_stack", "callout_flags",
                                                      "start_skip"};

struct Subject {
  int line = 0;
  std::string text;      // decoded subject
  std::string source;    // as written
  uint32_t options = 0;  // match options
  size_t start_offset = 0;
  int64_t match_limit = -1, depth_limit = -1, heap_limit = -1;  // -1: the default
  size_t offset_limit = ~static_cast<size_t>(0);
  // Expected outcome.
  int rc = 0;                 // > 0: pairs listed; -1 no match; -2 partial; other errors
  std::vector<size_t> pairs;  // 2 per pair, all-ones for (-)
  bool check_mark = false;
  std::string mark;
  std::vector<std::pair<uint32_t, int>> callout_results;  // callout number, value to return
  int expect_callouts = -1;                               // -1: not checked
  bool check_dfa = false;                                 // a dfa= outcome was given
  int dfa_rc = 0;
  std::vector<size_t> dfa_pairs;
  std::string jit_category;  // a jit= note was given when not empty
  bool check_jit = false;    // it gives an outcome
  int jit_rc = 0;
  std::vector<size_t> jit_pairs;
  int jit_callouts = -1;  // it gives a callout count; -1: not given
};

struct Case {
  std::string file;
  int line = 0;
  std::string pattern;
  std::string options_text;  // as written, for messages
  uint32_t options = 0;
  uint32_t extra_options = 0;
  uint16_t newline = 0;  // 0: default
  uint16_t bsr = 0;
  int compile_error = 0;  // expected compile error, 0 for none
  int compile_error_offset = -1;
  std::vector<Subject> subjects;
};

// Reads a case file. In a Markdown document (a path ending in ".md") only
// the lines of its fenced ```cases blocks count, so a document's examples
// run as cases; a document without such blocks holds no cases. Returns false with `error` set
// ("file:line: what") when the file cannot be read or a line does not follow the format.
bool read_case_file(const std::string &path, std::vector<Case> *cases, std::string *error);

}  // namespace tavix::cases

#endif  // TAVIX_TESTS_CASES_CASE_FILE_H
