#include "driver/main.hpp"

namespace Main {

void parse_command_line(const std::vector<std::string>& argv) { (void)argv; }

}  // namespace Main
