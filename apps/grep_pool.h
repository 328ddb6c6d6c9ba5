// SPDX-License-Identifier: BSD-3-Clause
// The searching side of tavix-grep: files handed over by the walker are
// searched either at once on the caller's thread (one thread) or by a pool
// of worker threads, each with its own match state and buffer over the one
// shared compiled pattern. Each file's output is written whole; in order
// of submission when `ordered`, else as files complete.
#ifndef TAVIX_APPS_GREP_POOL_H
#define TAVIX_APPS_GREP_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "grep_matcher.h"
#include "grep_options.h"
#include "grep_search.h"

namespace tavix_grep {

class Pool {
 public:
  // `threads` workers (1: search on the caller's thread, streaming the
  // output as it is found).
  Pool(const GrepOptions &options, Matcher &matcher, bool show_names, bool color, unsigned threads,
       bool ordered);
  ~Pool();
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;

  // Starts the workers; false (after a message) when they cannot be set up.
  bool start();

  // Searches the file at `path` ("-": standard input), shown as `name`.
  void submit(const std::string &path, const std::string &name);

  // No more files: waits for the workers and writes what is left.
  void finish();

  // -q has seen a selected line: nothing more need be searched.
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }
  bool selected() const { return selected_.load(); }
  bool error() const { return error_.load(); }

 private:
  struct Job {
    std::string path, name;
    size_t seq;
  };
  struct Worker {
    Matcher matcher;
    std::unique_ptr<Searcher> searcher;
    std::thread thread;
  };

  FileOutcome search_one(Searcher &searcher, const Job &job);
  void deliver(size_t seq, FileOutcome &outcome, const std::string &name);
  void write(FileOutcome &outcome, const std::string &name);
  void work(Worker &worker);

  const GrepOptions &o_;
  Matcher &matcher_;
  bool show_names_, color_;
  unsigned threads_;
  bool ordered_;
  std::unique_ptr<Searcher> inline_searcher_;  // one thread
  std::vector<std::unique_ptr<Worker>> workers_;

  std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::deque<Job> queue_;
  bool no_more_ = false;
  size_t next_seq_ = 0;

  std::mutex write_mutex_;
  std::map<size_t, std::pair<FileOutcome, std::string>> waiting_;  // ordered: done early
  size_t next_to_write_ = 0;
  bool lines_written_ = false;  // for the group separator between files

  std::atomic<bool> stop_{false}, selected_{false}, error_{false};
};

}  // namespace tavix_grep

#endif  // TAVIX_APPS_GREP_POOL_H
