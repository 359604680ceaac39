#include "driver/main.hpp"

#include "data/failure.hpp"

namespace Main {

// Placeholder until the runs of the model types land.
void run(const std::vector<std::string>& argv) {
  parse_command_line(argv);
  vorel::fail("training is not available yet");
}

}  // namespace Main
