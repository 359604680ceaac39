// Parallel loops: every index once, the first failure, loops in loops and on
// two threads at once, and many short loops one after another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "util/util_parallel.hpp"

namespace {

// How often each index of [0, n) was visited by parallel_ranges, and
// whether every range but a lone one held at least `grain` indexes.
std::vector<int> visits(int64_t n, int64_t grain, bool& short_range) {
  // The counters are atomic because ranges may run on different threads. An index visited twice
  // then shows up as 2 and is not lost in a race.
  std::vector<std::atomic<int>> seen(static_cast<size_t>(n));
  std::atomic<int> ranges{0}, shorts{0};
  Util::parallel_ranges(n, grain, [&](int64_t lo, int64_t hi) {
    ++ranges;
    if (hi - lo < grain) ++shorts;
    for (int64_t i = lo; i < hi; ++i) ++seen[static_cast<size_t>(i)];
  });
  // A loop that gets one range may fall short of the grain, as n 5 with a larger grain must. With
  // n 1000 and grain 999 any split leaves a short piece, so only a single range passes.
  short_range = ranges > 1 && shorts > 0;
  std::vector<int> out;
  // Atomics cannot be copied, so the counts are loaded into plain ints that gtest can compare and
  // print.
  for (auto& s : seen) out.push_back(s.load());
  return out;
}

}  // namespace

TEST(UtilParallel, EveryIndexOnceOnEveryThreadCount) {
  struct Case {
    int64_t n, grain;
  };
  for (int threads : {1, 2, 7, 40}) {
    // The limit holds until the end of this loop body. With 40 threads and n 5 there are more
    // threads than indexes to hand out.
    Util::ThreadLimit team(threads);
    for (Case c : {Case{0, 1}, Case{1, 1}, Case{5, 1}, Case{1000, 1}, Case{1000, 64},
                   Case{1000, 999}, Case{100003, 7}, Case{37, 0}}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", n " + std::to_string(c.n) +
                   ", grain " + std::to_string(c.grain));
      bool short_range = false;
      // The expected vector holds n ones, and is empty for n 0. The call also fills short_range,
      // so it has to come before the check below.
      EXPECT_EQ(visits(c.n, c.grain, short_range), std::vector<int>(static_cast<size_t>(c.n), 1));
      EXPECT_FALSE(short_range);
      std::vector<std::atomic<int>> tasks(static_cast<size_t>(c.n));
      Util::parallel_tasks(c.n, [&](int64_t k) { ++tasks[static_cast<size_t>(k)]; });
      for (auto& t : tasks) EXPECT_EQ(t.load(), 1);
    }
  }
}

TEST(UtilParallel, TheFirstFailureIsRethrownAfterTheOthersRan) {
  Util::ThreadLimit team(7);
  std::atomic<int> ran{0};
  try {
    // Each task counts itself before it may throw, so the failing ones are part of the 200
    // expected below.
    Util::parallel_tasks(200, [&](int64_t k) {
      ++ran;
      if (k == 150 || k == 40 || k == 41) throw std::runtime_error(std::to_string(k));
    });
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    // Index 40 must win over 41 and 150 whichever thread throws earliest: first means lowest
    // index, not first in time.
    EXPECT_STREQ(e.what(), "40");
  }
  EXPECT_EQ(ran.load(), 200);
  try {
    // Should one range cover both 500 and the end, the order of the two throws still gives "mid".
    Util::parallel_ranges(1000, 1, [&](int64_t lo, int64_t hi) {
      if (lo <= 500 && 500 < hi) throw std::runtime_error("mid");
      if (hi == 1000) throw std::runtime_error("last");
    });
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "mid");
  }
}

TEST(UtilParallel, LoopsInLoopsAndOnTwoThreadsAtOnceRunEveryIndex) {
  Util::ThreadLimit team(7);
  // Each index is written by one range only, so plain elements do. The sum is taken after the loop
  // has returned, when every write is done.
  auto sum_of = [](int64_t n) {
    std::vector<int64_t> v(static_cast<size_t>(n));
    Util::parallel_ranges(n, 1, [&](int64_t lo, int64_t hi) {
      for (int64_t i = lo; i < hi; ++i) v[static_cast<size_t>(i)] = i;
    });
    int64_t s = 0;
    for (int64_t x : v) s += x;
    return s;
  };
  std::vector<int64_t> inner(50);
  Util::parallel_tasks(50, [&](int64_t k) { inner[static_cast<size_t>(k)] = sum_of(k + 10); });
  // The numbers 0 to n - 1 add up to n * (n - 1) / 2 with n = k + 10, so k 0 gives 10 * 9 / 2 =
  // 45.
  for (int64_t k = 0; k < 50; ++k) EXPECT_EQ(inner[static_cast<size_t>(k)], (k + 10) * (k + 9) / 2);

  std::atomic<int> wrong{0};
  auto many = [&] {
    // Both threads run this, each setting up a limit of its own while loops of the other are under
    // way.
    Util::ThreadLimit mine(5);
    for (int r = 0; r < 300; ++r)
      if (sum_of(100 + r) != (100 + r) * (99 + r) / 2) ++wrong;
  };
  std::thread other(many);
  many();
  // Joining first makes sure the other thread has added its last count before it is read.
  other.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(UtilParallel, ManyShortLoopsInARowSeeOnlyTheirOwnPieces) {
  // Threads that wake late must not run a piece of a loop that has ended.
  Util::ThreadLimit team(7);
  std::vector<int> owner(64, -1);
  int wrong = 0;
  for (int loop = 0; loop < 20000; ++loop) {
    // The length cycles through 1 to 64, so a loop of 64 tasks is followed by one with a single
    // task.
    const int64_t n = 1 + loop % 64;
    Util::parallel_tasks(n, [&](int64_t k) { owner[static_cast<size_t>(k)] = loop; });
    // An index that was not run still holds an older loop's number or -1, and adds 1 here.
    for (int64_t k = 0; k < n; ++k) wrong += owner[static_cast<size_t>(k)] != loop;
  }
  EXPECT_EQ(wrong, 0);
}

TEST(UtilParallel, FoldsRunOnTheCallerInOrderAndSeeTheirRangesResults) {
  for (int threads : {1, 2, 7, 40}) {
    Util::ThreadLimit team(threads);
    for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{37}, int64_t{100000}}) {
      std::vector<int64_t> v(static_cast<size_t>(n), -1);
      int64_t next = 0;  // the fold's own order check: ranges come lo after lo
      bool in_order = true, seen = true, on_caller = true;
      const std::thread::id caller = std::this_thread::get_id();
      Util::parallel_ranges_folded(
          n, 16,
          [&](int64_t lo, int64_t hi) {
            // Ranges that other threads hold up: the caller runs out of
            // ranges to claim before they are done.
            if (std::this_thread::get_id() != caller && hi == n)
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (int64_t i = lo; i < hi; ++i) v[static_cast<size_t>(i)] = i * 3;
          },
          [&](int64_t lo, int64_t hi) {
            on_caller = on_caller && std::this_thread::get_id() == caller;
            // After a fold of [0, 16) next is 16, so the following fold has to start at 16. A gap,
            // an overlap or a swap clears the flag for good.
            in_order = in_order && lo == next;
            next = hi;
            for (int64_t i = lo; i < hi; ++i) seen = seen && v[static_cast<size_t>(i)] == i * 3;
          });
      EXPECT_TRUE(in_order && seen && on_caller) << threads << " threads, n " << n;
      EXPECT_EQ(next, n) << threads << " threads";
      // Tasks the same way.
      std::vector<int64_t> order;
      Util::parallel_tasks_folded(
          n % 1000, [&](int64_t k) { v[static_cast<size_t>(k)] = -k; },
          [&](int64_t k) {
            // A task whose result is not yet visible is left out of the order, and the size check
            // below then fails.
            if (v[static_cast<size_t>(k)] == -k) order.push_back(k);
          });
      ASSERT_EQ(static_cast<int64_t>(order.size()), n % 1000) << threads << " threads";
      for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k], static_cast<int64_t>(k));
    }
  }
}

TEST(UtilParallel, AFailedRangeStopsTheFoldsAndIsRethrown) {
  for (int threads : {2, 7}) {
    Util::ThreadLimit team(threads);
    int64_t folded_to = 0;
    EXPECT_THROW(Util::parallel_ranges_folded(
                     100000, 16,
                     [&](int64_t lo, int64_t hi) {
                       if (lo <= 50000 && 50000 < hi) throw std::runtime_error("range");
                     },
                     [&](int64_t, int64_t hi) { folded_to = hi; }),
                 std::runtime_error);
    // The failing range starts at or before 50000, so the ranges ahead of it end there at the
    // latest. No fold at all leaves 0, which passes too.
    EXPECT_LE(folded_to, 50000) << threads << " threads";
  }
}
