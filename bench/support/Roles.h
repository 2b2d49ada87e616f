#pragma once

#include <string>
#include <vector>

namespace panelmode::bench {

// The processes a benchmark program starts are the program itself, run with
// "--role NAME ARGS...". Each program passes its table of roles to runRole().
struct Role {
    const char* name;
    int (*run)(const std::vector<std::string>& args);
};

// Runs the role named on the command line and returns true with its exit code in `exitCode`;
// false when the command line names no role.
bool runRole(int argc, char** argv, const std::vector<Role>& roles, int* exitCode);

// For peers: tells the parent the peer is ready ("READY" on standard output).
void announceReady();

// For peers: ends the process when the parent closes its standard input (or goes away), from
// a thread of its own, so that no peer outlives the program that started it.
void exitWhenInputCloses();

// For a role that called exitWhenInputCloses(): waits there for the end. The process then ends
// at once (_exit), without destroying static objects that binder threads may still use.
[[noreturn]] void waitUntilExit();

// Blocks until the standard input ends. Not for a role that called exitWhenInputCloses().
void waitForEndOfInput();

}  // namespace panelmode::bench
