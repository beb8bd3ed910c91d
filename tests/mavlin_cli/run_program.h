// Runs a program as a child process and collects what it writes and how it ends.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
    std::string out; // standard output
    std::string err; // standard error
    int exitCode = -1; // exit status (0..255), or -1 when it did not exit normally
    int termSignal = 0; // the signal that ended it, if any
};

// Runs path with args (argv[0] is path) and the current environment plus extraEnv
// ("NAME=value" entries, which replace variables of the same name). Standard input is
// /dev/null.
ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv = {});
