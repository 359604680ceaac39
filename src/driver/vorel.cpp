// The vorel program: everything happens in Main::entry.
#include <cstdlib>

#include "driver/main.hpp"

namespace {

// Threads waiting for work sleep rather than spin, unless OMP_WAIT_POLICY
// says otherwise: on a busy machine spinning threads take the cores that the
// working ones need. A pre-initialiser, as the OpenMP runtime reads its
// settings when it is loaded, before main.
void passive_wait(int, char**, char**) { setenv("OMP_WAIT_POLICY", "PASSIVE", 0); }

[[gnu::section(".preinit_array"), gnu::used]] void (*const preinit_passive_wait)(int, char**,
                                                                                 char**) =
    passive_wait;

}  // namespace

int main(int argc, char** argv) { return Main::entry(argc, argv); }
