// SPDX-License-Identifier: BSD-3-Clause
// Worker threads for tavix-grep. The walker (the caller's thread) queues
// files; each worker takes the next one, searches it with its own Matcher
// (sharing the compiled pattern) and Searcher (its own reused buffer),
// gathers the file's whole output and hands it to the writer. The writer
// keeps files whole and, when ordered, holds back a file until every file
// submitted before it is written. Counts, -l, -L and the exit status are
// per file and do not depend on the order.
#include "grep_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "grep_output.h"

namespace tavix_grep {

Pool::Pool(const GrepOptions &options, Matcher &matcher, bool show_names, bool color,
           unsigned threads, bool ordered)
    : o_(options),
      matcher_(matcher),
      show_names_(show_names),
      color_(color),
      threads_(threads == 0 ? 1 : threads),
      ordered_(ordered) {}

Pool::~Pool() {
  finish();
}

bool Pool::start() {
  if (threads_ == 1) {
    inline_searcher_ = std::make_unique<Searcher>(o_, matcher_, show_names_, color_);
    return true;
  }
  for (unsigned i = 0; i < threads_; ++i) {
    auto worker = std::make_unique<Worker>();
    if (!worker->matcher.share(matcher_)) return false;
    worker->searcher = std::make_unique<Searcher>(o_, worker->matcher, show_names_, color_);
    worker->searcher->gather(&stop_);
    workers_.push_back(std::move(worker));
  }
  for (auto &worker : workers_) {
    Worker *w = worker.get();
    w->thread = std::thread([this, w] { work(*w); });
  }
  return true;
}

FileOutcome Pool::search_one(Searcher &searcher, const Job &job) {
  if (job.path == "-") return searcher.search(0, job.name);
  int fd = ::open(job.path.c_str(), O_RDONLY);
  if (fd < 0) {
    if (!o_.no_messages) {
      std::fprintf(stderr, "tavix-grep: %s: %s\n", job.path.c_str(), std::strerror(errno));
    }
    FileOutcome failed;
    failed.error = true;
    return failed;
  }
  FileOutcome outcome = searcher.search(fd, job.name);
  ::close(fd);
  return outcome;
}

void Pool::submit(const std::string &path, const std::string &name) {
  if (stopped()) return;
  if (inline_searcher_ != nullptr) {
    FileOutcome outcome = search_one(*inline_searcher_, Job{path, name, 0});
    if (outcome.binary_matched) inline_searcher_->flush();
    write(outcome, name);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.push_back(Job{path, name, next_seq_++});
  }
  queue_ready_.notify_one();
}

void Pool::work(Worker &worker) {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(queue_mutex_);
      queue_ready_.wait(lock, [this] { return !queue_.empty() || no_more_; });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    FileOutcome outcome;
    if (!stopped()) outcome = search_one(*worker.searcher, job);
    deliver(job.seq, outcome, job.name);
  }
}

// Writes a finished file now, or (ordered) once the files before it are
// written.
void Pool::deliver(size_t seq, FileOutcome &outcome, const std::string &name) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  if (!ordered_) {
    write(outcome, name);
    return;
  }
  if (seq != next_to_write_) {
    waiting_.emplace(seq, std::make_pair(std::move(outcome), name));
    return;
  }
  write(outcome, name);
  ++next_to_write_;
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_to_write_;
       it = waiting_.erase(it)) {
    write(it->second.first, it->second.second);
    ++next_to_write_;
  }
}

void Pool::write(FileOutcome &outcome, const std::string &name) {
  if (outcome.selected) {
    selected_ = true;
    if (o_.quiet) stop_ = true;
  }
  if (outcome.error) error_ = true;
  if (!outcome.output.empty()) {
    size_t skip = lines_written_ ? 0 : outcome.leading_separator;
    write_output(outcome.output.data() + skip, outcome.output.size() - skip);
  }
  if (outcome.printed_lines) lines_written_ = true;
  // After the file's lines, so that a terminal shows them in order.
  if (outcome.binary_matched) {
    std::fprintf(stderr, "tavix-grep: %s: binary file matches\n", name.c_str());
  }
}

void Pool::finish() {
  if (inline_searcher_ != nullptr) {
    inline_searcher_->flush();
    if (inline_searcher_->finished()) stop_ = true;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    no_more_ = true;
  }
  queue_ready_.notify_all();
  for (auto &worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

}  // namespace tavix_grep
