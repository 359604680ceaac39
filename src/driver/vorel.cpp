// The vorel program: everything happens in Main::entry.
#include <unistd.h>

#include <cstdlib>

#include "driver/main.hpp"

namespace {

// Threads waiting for work sleep rather than spin, unless OMP_WAIT_POLICY
// says otherwise: on a busy machine spinning threads take the cores that the
// working ones need. The OpenMP runtime reads its settings while it loads,
// from the environment the process started with (the C library undoes any
// change made before it starts), so the program starts itself once more
// with the setting in place; without /proc it runs on with the default.
void passive_wait(char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr) return;
  if (setenv("OMP_WAIT_POLICY", "PASSIVE", 0) != 0) return;
  execv("/proc/self/exe", argv);
}

}  // namespace

int main(int argc, char** argv) {
  passive_wait(argv);
  return Main::entry(argc, argv);
}
