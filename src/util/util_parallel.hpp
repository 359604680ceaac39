// Loops over examples spread on threads (OMP_NUM_THREADS, default all
// cores). Every loop body writes only its own slots, so results do not
// depend on the thread count; sums stay sequential with the callers.
#pragma once
#include <linux/futex.h>
#include <omp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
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
  // Read only once the piece is known to be done.
  bool failed(int64_t piece) const { return errs_[static_cast<size_t>(piece)] != nullptr; }

 private:
  std::vector<std::exception_ptr> errs_;
};

inline void futex_wait(std::atomic<uint32_t>& w, uint32_t seen) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&w), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr,
          0);
}
inline void futex_wake_all(std::atomic<uint32_t>& w) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&w), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr,
          nullptr, 0);
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins while pred() holds, for about kSpinNs, then yields its core between
// looks until kYieldNs; true if pred() stopped holding. Loops of one training
// iteration mostly follow one another within that time, and a sleeping thread
// costs a wake-up; on a busy machine a spinning thread would take the core a
// working thread needs, so past the first stretch it only looks when the
// scheduler has nobody else to run.
template <class P>
bool spin_while(P&& pred) {
  constexpr int64_t kSpinNs = 30000, kYieldNs = 300000;
  const auto start = std::chrono::steady_clock::now();
  const auto spin_until = start + std::chrono::nanoseconds(kSpinNs);
  const auto yield_until = start + std::chrono::nanoseconds(kYieldNs);
  for (;;) {
    for (int k = 0; k < 64; ++k) {
      if (!pred()) return true;
      cpu_relax();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= yield_until) return !pred();
    if (now >= spin_until) std::this_thread::yield();
  }
}

// The threads of the parallel loops, kept for the whole process. A loop is
// cut into pieces, claimed one at a time by whichever thread is free, the
// caller's too; the caller waits for its pieces, never for the threads. A
// thread that another process keeps from its core therefore holds up a loop
// by at most the piece it has started, and a thread that wakes up late finds
// the loop over and sleeps again.
class Pool {
 public:
  using Body = void (*)(void*, int64_t);

  // Never destroyed: the process ends its threads, and a loop run late in
  // the exit still finds them.
  static Pool& get() {
    static Pool* pool = new Pool;
    return *pool;
  }

  // body(ctx, k) for every k in [0, pieces) on up to `team` threads, the
  // caller's among them; false (nothing run) when the pool is already
  // running a loop: a loop inside a loop, or one on another thread.
  // tail(tail_ctx), when given, runs on the caller once it finds no piece
  // left to claim, while the last pieces may still run elsewhere.
  bool run(int team, int64_t pieces, Body body, void* ctx, void (*tail)(void*) = nullptr,
           void* tail_ctx = nullptr) {
    if (busy_.test_and_set(std::memory_order_acquire)) return false;
    grow(team - 1);
    body_ = body;
    ctx_ = ctx;
    pieces_ = static_cast<uint32_t>(pieces);
    done_.store(0, std::memory_order_relaxed);
    const uint64_t e = (claim_.load(std::memory_order_relaxed) >> 32) + 1;
    claim_.store(e << 32 | static_cast<uint32_t>(pieces), std::memory_order_release);
    // Only the team is woken: threads left out sleep on. The caller wakes
    // two sleepers and each thread two more, so that the caller's start does
    // not wait for a wake-up call per thread.
    const size_t woken = std::min(count_, static_cast<size_t>(team - 1));
    woken_.store(static_cast<uint32_t>(woken));
    for (size_t w = 0; w < woken; ++w) slots_[w]->wake.store(static_cast<uint32_t>(e));
    wake_from(0, woken);
    work(static_cast<uint32_t>(e));
    if (tail) tail(tail_ctx);
    const uint32_t n = static_cast<uint32_t>(pieces);
    if (!spin_while([&] { return done_.load(std::memory_order_acquire) != n; })) {
      waiting_.store(1);
      for (uint32_t d; (d = done_.load()) != n;) futex_wait(done_, d);
      waiting_.store(0, std::memory_order_relaxed);
    }
    busy_.clear(std::memory_order_release);
    return true;
  }

 private:
  Pool() = default;

  // A thread that cannot be started leaves its pieces to the others, as do
  // threads past the table's room.
  void grow(int workers) {
    while (static_cast<int>(count_) < workers && count_ < kMaxSlots) {
      try {
        threads_.reserve(threads_.size() + 1);
        auto* slot = new Slot;
        slot->index = count_;
        slots_[count_] = slot;
        threads_.emplace_back([this, slot] { loop(*slot); });
        ++count_;
      } catch (...) {
        return;
      }
    }
  }

  // Wakes the sleepers among slots `first` and `first + 1` of the woken ones.
  void wake_from(size_t first, size_t woken) {
    for (size_t w = first; w < first + 2 && w < woken; ++w) {
      Slot& s = *slots_[w];
      if (s.asleep.load() != 0) futex_wake_all(s.wake);
    }
  }

  // Claims and runs pieces of loop e until none are left.
  void work(uint32_t e) {
    uint64_t v = claim_.load(std::memory_order_relaxed);
    for (;;) {
      if (static_cast<uint32_t>(v >> 32) != e || static_cast<uint32_t>(v) == 0) return;
      if (!claim_.compare_exchange_weak(v, v - 1, std::memory_order_acquire,
                                        std::memory_order_relaxed))
        continue;
      // Loop e cannot end before this piece does: its fields stay put until
      // the piece is counted.
      const uint32_t n = pieces_;
      body_(ctx_, static_cast<int64_t>(n - static_cast<uint32_t>(v)));
      if (done_.fetch_add(1) + 1 == n && waiting_.load() != 0) futex_wake_all(done_);
      v = claim_.load(std::memory_order_relaxed);
    }
  }

  // A thread's wake-up word: the number of the last loop it was woken for.
  struct alignas(64) Slot {
    std::atomic<uint32_t> wake{0};
    std::atomic<uint32_t> asleep{0};
    size_t index = 0;
  };

  void loop(Slot& s) {
    // The floating-point modes are per thread.
    Fastdot::set_ftz_daz();
    uint32_t seen = 0, now = 0;
    for (;;) {
      if (!spin_while([&] { return (now = s.wake.load()) == seen; })) {
        s.asleep.store(1);
        while ((now = s.wake.load()) == seen) futex_wait(s.wake, seen);
        s.asleep.store(0, std::memory_order_relaxed);
      }
      seen = now;
      wake_from(2 * s.index + 2, woken_.load());
      work(seen);
    }
  }

  // The loop's number (high half) and its pieces not yet claimed (low half).
  std::atomic<uint64_t> claim_{0};
  std::atomic<uint32_t> done_{0};
  std::atomic<uint32_t> waiting_{0};
  std::atomic_flag busy_;
  Body body_ = nullptr;
  void* ctx_ = nullptr;
  uint32_t pieces_ = 0;
  // Slots are made before their threads start and never freed or moved,
  // so that threads read the table while the caller grows it.
  static constexpr size_t kMaxSlots = 1024;
  std::array<Slot*, kMaxSlots> slots_{};
  size_t count_ = 0;
  std::atomic<uint32_t> woken_{0};
  std::vector<std::thread> threads_;
};

// f(k) for every k in [0, pieces) on the pool, or here when it is busy.
template <class F>
void run_pieces(int team, int64_t pieces, F& f) {
  Fastdot::set_ftz_daz();
  auto body = [](void* c, int64_t k) { (*static_cast<F*>(c))(k); };
  if (!Pool::get().run(team, pieces, body, &f))
    for (int64_t k = 0; k < pieces; ++k) f(k);
}

// f(k) for every k in [0, pieces) on the pool, then tail() on the caller
// (beside the last pieces when the pool runs them).
template <class F, class T>
void run_pieces_tail(int team, int64_t pieces, F& f, T& tail) {
  Fastdot::set_ftz_daz();
  auto body = [](void* c, int64_t k) { (*static_cast<F*>(c))(k); };
  auto after = [](void* c) { (*static_cast<T*>(c))(); };
  if (!Pool::get().run(team, pieces, body, &f, after, &tail)) {
    for (int64_t k = 0; k < pieces; ++k) f(k);
    tail();
  }
}

// Runs f(k) for pieces on the threads and fold(k) on the caller in piece
// order, each fold as soon as its piece is done: a sequential sum over a
// loop's results then overlaps the loop's last pieces. Folding stops at the
// first piece that failed.
template <class F, class G>
void ordered_pieces(int team, int64_t pieces, F&& f, G&& fold) {
  FirstFailure fails(pieces);
  std::unique_ptr<std::atomic<uint8_t>[]> done(new std::atomic<uint8_t>[pieces]);
  for (int64_t k = 0; k < pieces; ++k) done[k].store(0, std::memory_order_relaxed);
  auto piece = [&](int64_t k) {
    fails.run(k, [&] { f(k); });
    done[k].store(1, std::memory_order_release);
  };
  auto tail = [&] {
    for (int64_t k = 0; k < pieces; ++k) {
      // A piece held up elsewhere: look between yields of the core.
      if (!spin_while([&] { return done[k].load(std::memory_order_acquire) == 0; }))
        while (done[k].load(std::memory_order_acquire) == 0) std::this_thread::yield();
      if (fails.failed(k)) break;
      fold(k);
    }
  };
  run_pieces_tail(team, pieces, piece, tail);
  fails.rethrow();
}

}  // namespace detail

// f(lo, hi) over contiguous ranges that cover [0, n), at least `grain`
// indexes each, several per thread, handed out to whichever thread is free
// (a busy machine leaves some threads behind).
template <class F>
void parallel_ranges(int64_t n, int64_t grain, F&& f) {
  constexpr int64_t kPerThread = 8;
  const int64_t t = num_threads();
  const int64_t pieces = std::min<int64_t>(kPerThread * t, grain > 0 ? n / grain : n);
  if (t <= 1 || pieces <= 1) {
    if (n > 0) f(int64_t{0}, n);
    return;
  }
  detail::FirstFailure fails(pieces);
  auto piece = [&](int64_t k) { fails.run(k, [&] { f(n * k / pieces, n * (k + 1) / pieces); }); };
  detail::run_pieces(static_cast<int>(std::min<int64_t>(t, pieces)), pieces, piece);
  fails.rethrow();
}

// parallel_ranges, and fold(lo, hi) for the same ranges on the caller, in
// order: fold(lo, hi) sees what f(lo, hi) wrote.
template <class F, class G>
void parallel_ranges_folded(int64_t n, int64_t grain, F&& f, G&& fold) {
  constexpr int64_t kPerThread = 8;
  const int64_t t = num_threads();
  const int64_t pieces = std::min<int64_t>(kPerThread * t, grain > 0 ? n / grain : n);
  if (t <= 1 || pieces <= 1) {
    if (n > 0) {
      f(int64_t{0}, n);
      fold(int64_t{0}, n);
    }
    return;
  }
  detail::ordered_pieces(
      static_cast<int>(std::min<int64_t>(t, pieces)), pieces,
      [&](int64_t k) { f(n * k / pieces, n * (k + 1) / pieces); },
      [&](int64_t k) { fold(n * k / pieces, n * (k + 1) / pieces); });
}

// parallel_tasks, and fold(task) on the caller in task order.
template <class F, class G>
void parallel_tasks_folded(int64_t n, F&& f, G&& fold) {
  const int64_t t = num_threads();
  if (t <= 1 || n <= 1) {
    for (int64_t k = 0; k < n; ++k) f(k);
    for (int64_t k = 0; k < n; ++k) fold(k);
    return;
  }
  detail::ordered_pieces(static_cast<int>(std::min<int64_t>(t, n)), n, f, fold);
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
  // More tasks than a piece count holds go in runs of tasks.
  const int64_t pieces = std::min<int64_t>(n, int64_t{1} << 20);
  detail::FirstFailure fails(n);
  auto piece = [&](int64_t k) {
    for (int64_t j = n * k / pieces; j < n * (k + 1) / pieces; ++j) fails.run(j, [&] { f(j); });
  };
  detail::run_pieces(static_cast<int>(std::min<int64_t>(t, pieces)), pieces, piece);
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
