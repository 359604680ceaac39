// Loops over examples spread on the OpenMP threads (OMP_NUM_THREADS, default
// all cores). Every loop body writes only its own slots, so results do not
// depend on the thread count; sums stay sequential with the callers.
#pragma once
#include <omp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "util/fastdot.hpp"

namespace Util {

// Threads available to a parallel loop; 1 means the plain sequential program.
inline int num_threads() { return omp_get_max_threads(); }
// The cores the process may run on.
inline int num_cores() { return omp_get_num_procs(); }

// Sets the threads of this thread's parallel loops while it lives.
class ThreadLimit {
 public:
  explicit ThreadLimit(int n) : old_(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~ThreadLimit() { omp_set_num_threads(old_); }
  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;

 private:
  int old_;
};

namespace detail {

// The failure of the lowest-numbered piece is the one a sequential loop
// would have met first.
class FirstFailure {
 public:
  explicit FirstFailure(int64_t pieces) : errs_(static_cast<size_t>(pieces)) {}
  template <class F>
  void run(int64_t piece, F&& f) {
    try {
      f();
    } catch (...) {
      errs_[static_cast<size_t>(piece)] = std::current_exception();
    }
  }
  void rethrow() const {
    for (const auto& e : errs_)
      if (e) std::rethrow_exception(e);
  }

 private:
  std::vector<std::exception_ptr> errs_;
};

}  // namespace detail

// f(lo, hi) over contiguous ranges that cover [0, n), at least `grain`
// indexes each, handed out to whichever thread is free (a busy machine
// leaves some threads behind).
template <class F>
void parallel_ranges(int64_t n, int64_t grain, F&& f) {
  const int64_t t = num_threads();
  int64_t pieces = std::min<int64_t>(4 * t, grain > 0 ? n / grain : n);
  if (t <= 1 || pieces <= 1) {
    if (n > 0) f(int64_t{0}, n);
    return;
  }
  detail::FirstFailure fails(pieces);
  // Every loop asks for the whole team, even with fewer pieces than threads:
  // a smaller team ends the pool's surplus threads, and the next loop starts
  // them again.
#pragma omp parallel num_threads(static_cast <int>(t))
  {
    // The floating-point modes are per thread.
    Fastdot::set_ftz_daz();
#pragma omp for schedule(dynamic, 1)
    for (int64_t k = 0; k < pieces; ++k)
      fails.run(k, [&] { f(n * k / pieces, n * (k + 1) / pieces); });
  }
  fails.rethrow();
}

// f(task) for every task in [0, n), handed out one at a time to whichever
// thread is free.
template <class F>
void parallel_tasks(int64_t n, F&& f) {
  const int64_t t = num_threads();
  if (t <= 1 || n <= 1) {
    for (int64_t k = 0; k < n; ++k) f(k);
    return;
  }
  detail::FirstFailure fails(n);
#pragma omp parallel num_threads(static_cast <int>(t))
  {
    Fastdot::set_ftz_daz();
#pragma omp for schedule(dynamic, 1)
    for (int64_t k = 0; k < n; ++k) fails.run(k, [&] { f(k); });
  }
  fails.rethrow();
}

// One thread that runs a job at a time beside the caller's loops, kept while
// it lives: a thread for every job would cost a start and an exit each time.
class SideThread {
 public:
  SideThread() : t_([this] { loop(); }) {}
  ~SideThread() {
    {
      std::lock_guard<std::mutex> l(m_);
      quit_ = true;
    }
    cv_.notify_all();
    t_.join();
  }
  SideThread(const SideThread&) = delete;
  SideThread& operator=(const SideThread&) = delete;

  // Starts f on the side thread; the previous job must have been waited for.
  void start(std::function<void()> f) {
    {
      std::lock_guard<std::mutex> l(m_);
      job_ = std::move(f);
      done_ = false;
    }
    cv_.notify_all();
  }

  // Waits for the job to end; rethrows its failure.
  void wait() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return done_; });
    if (err_) std::rethrow_exception(std::exchange(err_, nullptr));
  }

 private:
  void loop() {
    // The floating-point modes are per thread.
    Fastdot::set_ftz_daz();
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      cv_.wait(l, [&] { return quit_ || job_ != nullptr; });
      if (quit_) return;
      std::function<void()> f = std::move(job_);
      job_ = nullptr;
      l.unlock();
      std::exception_ptr err;
      try {
        f();
      } catch (...) {
        err = std::current_exception();
      }
      l.lock();
      err_ = err;
      done_ = true;
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool done_ = true;
  bool quit_ = false;
  std::exception_ptr err_;
  std::thread t_;  // last: it starts once the members above exist
};

}  // namespace Util
