// The vorel program: everything happens in Main::entry.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "driver/main.hpp"

namespace {

// Threads waiting for work sleep rather than spin, unless OMP_WAIT_POLICY
// says otherwise: on a busy machine spinning threads take the cores that the
// working ones need. They spin a little first (GOMP_SPINCOUNT, about a fifth
// of a millisecond unless set): the loops of a training iteration follow one
// another closely, and waking every thread for each costs more than the spin.
// The OpenMP runtime reads its settings while it loads,
// from the environment the process started with (the C library undoes any
// change made before it starts), so the program starts itself once more
// with the setting in place; without /proc it runs on with the default.
void passive_wait(char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr) return;
  // One thread has nobody waiting: no second start.
  const char* threads = std::getenv("OMP_NUM_THREADS");
  if (threads != nullptr && std::strcmp(threads, "1") == 0) return;
  if (setenv("OMP_WAIT_POLICY", "PASSIVE", 0) != 0) return;
  if (setenv("GOMP_SPINCOUNT", "20000", 0) != 0) return;
  execv("/proc/self/exe", argv);
}

}  // namespace

int main(int argc, char** argv) {
  passive_wait(argv);
  return Main::entry(argc, argv);
}
