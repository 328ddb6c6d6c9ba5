// SPDX-License-Identifier: BSD-3-Clause
// What every runner of the conformance case files shares: finding the case
// files, naming one test per file, compiling a case's pattern with its
// settings, and the match context a subject asks for (limits, offset limit
// and a callout function that counts its calls and answers as the subject
// says).
#ifndef TAVIX_TESTS_CASES_CASE_RUN_H
#define TAVIX_TESTS_CASES_CASE_RUN_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_file.h"
#include "tavix.h"

namespace tavix::cases {

// tests/cases in the source tree. The case files are its *.txt files,
// sorted, then the documents of docs/ whose examples are case blocks (see
// read_case_file), named "docs/NAME.md"; case_path gives a file's path.
std::string cases_dir();
std::vector<std::string> case_files();
std::string case_path(const std::string &name);
// The test name of a case file: its base name with non-alphanumerics as '_'.
std::string file_test_name(const ::testing::TestParamInfo<std::string> &info);

// Compiles a case's pattern with its options (plus `more`) and its
// compile-context settings; null with the error outputs set on failure.
tavix_code *compile_case(const Case &c, uint32_t more, int *errorcode, size_t *erroroffset);

// The callout function a subject's context gets: counts calls and returns
// the value the subject gives for the callout's number (0 otherwise).
struct CalloutState {
  const Subject *subject;
  int calls = 0;
};
int case_callout(tavix_callout_info *info, void *data);

// A new match context with the subject's limits and offset limit, and
// case_callout with `callouts` when the subject uses callouts. The caller
// frees it.
tavix_match_context *subject_context(const Subject &s, CalloutState *callouts);

}  // namespace tavix::cases

#endif  // TAVIX_TESTS_CASES_CASE_RUN_H
