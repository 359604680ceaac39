// Main: the command line, its settings, and the run of each model type.
#pragma once
#include <string>
#include <vector>

namespace Main {

// The whole program: start-up of every unit, then the run. Returns the exit
// status; every failure is reported here and nowhere else.
int entry(int argc, char** argv);

// The run proper, after the units are initialised: options, checks, loading,
// training, output.
void run(const std::vector<std::string>& argv);

// Start-up of the settings: the model type and input file from the last two
// words, the option loop, then the checks. Fails as the command line's
// errors require.
void parse_command_line(const std::vector<std::string>& argv);

}  // namespace Main
