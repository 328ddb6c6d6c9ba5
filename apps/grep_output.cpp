// SPDX-License-Identifier: BSD-3-Clause
// Checked writes to standard output. A failed write ends the program at
// once, as grep does: what follows could not be written either, and the
// exit status must say that output was lost.
#include "grep_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace tavix_grep {
namespace {

std::mutex output_mutex;

[[noreturn]] void write_failed(int error) {
  std::fprintf(stderr, "tavix-grep: write error: %s\n", std::strerror(error));
  _exit(2);
}

}  // namespace

void write_output(const char *data, size_t length) {
  std::lock_guard<std::mutex> lock(output_mutex);
  while (length > 0) {
    ssize_t put = ::write(1, data, length);
    if (put < 0) {
      if (errno == EINTR) continue;
      write_failed(errno);
    }
    data += put;
    length -= static_cast<size_t>(put);
  }
}

void prepare_output() {
#ifdef F_SETPIPE_SZ
  // A larger pipe takes a whole file's output in fewer round trips to the
  // reader; refusal (an unprivileged limit) changes nothing.
  struct stat st;
  if (::fstat(1, &st) == 0 && S_ISFIFO(st.st_mode)) (void)::fcntl(1, F_SETPIPE_SZ, 1 << 20);
#endif
}

void finish_stdio_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) write_failed(errno);
}

}  // namespace tavix_grep
