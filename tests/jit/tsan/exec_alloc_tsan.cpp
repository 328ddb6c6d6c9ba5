// SPDX-License-Identifier: BSD-3-Clause
// Several threads allocate, fill, check and free executable memory at once,
// racing from the first call on (the pool's mutex is created by whichever
// thread gets there first). Built with ThreadSanitizer, which reports any
// access to pool state outside the lock; the program itself checks that no
// two live blocks overlap and that the pool ends empty.
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "jit/exec_alloc.h"

namespace {

int failures = 0;  // written only by the main thread after joining

bool run_thread(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::pair<unsigned char *, size_t>> held;
  for (int i = 0; i < 4000; ++i) {
    if (held.empty() || rng() % 3 != 0) {
      size_t size = rng() % 2000;
      if (rng() % 64 == 0) size += 70000;
      auto *p = static_cast<unsigned char *>(tavix::exec_alloc(size));
      if (p == nullptr) return false;
      std::memset(p, static_cast<int>(seed), size);
      held.emplace_back(p, size);
    } else {
      size_t k = rng() % held.size();
      auto [p, size] = held[k];
      for (size_t j = 0; j < size; ++j)
        if (p[j] != static_cast<unsigned char>(seed)) return false;  // overwritten by another
      tavix::exec_free(p);
      held[k] = held.back();
      held.pop_back();
    }
    if (i % 500 == 0) tavix::exec_free_unused();
  }
  for (auto [p, size] : held) tavix::exec_free(p);
  return true;
}

}  // namespace

int main() {
  constexpr int THREADS = 6;
  bool ok[THREADS] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([t, &ok] { ok[t] = run_thread(static_cast<unsigned>(t + 1)); });
  for (std::thread &th : threads) th.join();
  for (bool b : ok)
    if (!b) ++failures;
  tavix::exec_pool_stats s = tavix::exec_stats();
  if (s.bytes_in_use != 0) ++failures;
  tavix::exec_free_unused();
  if (tavix::exec_stats().chunks != 0) ++failures;
  std::printf("%s\n", failures == 0 ? "ok" : "FAILED");
  return failures == 0 ? 0 : 1;
}
