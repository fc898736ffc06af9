#pragma once

#include "app/run_options.h"

/// Reads the arguments (argv[0] is the program path) into options, or ends the run with
/// status 1: with the usage screen when there are fewer than two arguments, and with an error
/// message at the first argument that is no option or whose value does not fit its field.
void parseCommandLine(int argc, const char* const* argv, RunOptions& options);

/// Writes the usage screen to standard error and ends the run with status 1.
[[noreturn]] void printUsage();
