#pragma once
#include <string>
#include <vector>

namespace ostl::app {

// The program: builds the shell with its services and states, the context on an 8 MiB thread,
// and runs the loop. Returns the process's exit code.
int run(int argc, char** argv);

}  // namespace ostl::app
