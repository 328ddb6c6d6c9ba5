// SPDX-License-Identifier: BSD-3-Clause
// tavix-grep's standard output: every byte of search output goes through
// write_output, which writes it whole or ends the program with grep's
// message and status 2, so that a full disk or a closed reader never loses
// output silently.
#ifndef TAVIX_APPS_GREP_OUTPUT_H
#define TAVIX_APPS_GREP_OUTPUT_H

#include <cstddef>

namespace tavix_grep {

// Writes [data, data + length) to standard output; on failure prints
// "tavix-grep: write error: REASON" and exits with status 2. Safe to call
// from several threads (each call's bytes stay together).
void write_output(const char *data, size_t length);

// Called once before searching: tunes standard output for large writes.
void prepare_output();

// Flushes the C library's standard output (--help and --version text) and
// fails the same way.
void finish_stdio_output();

}  // namespace tavix_grep

#endif  // TAVIX_APPS_GREP_OUTPUT_H
