// The vorel program: everything happens in Main::entry.
#include "driver/main.hpp"

int main(int argc, char** argv) { return Main::entry(argc, argv); }
