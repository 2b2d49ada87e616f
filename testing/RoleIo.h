// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <functional>
#include <string>

// What the roles of multi-process programs print and read: one line per event on standard
// output, one command per line on standard input.

namespace panelmode::test {

// Writes all of `text` to `fd`, retrying short and interrupted writes; false when it failed.
bool writeAll(int fd, const std::string& text);

// Writes `text` and a line end to standard output, unbuffered.
void say(const std::string& text);

// Reads commands until "quit" or the end of input. Each is handed to `handle`; the role then
// says "DONE <command>", or "UNKNOWN <command>" when `handle` answered false. Returns 0.
int commandLoop(const std::function<bool(const std::string&)>& handle);

// Reads the next line of the standard input into `line`, without its end; false at the end of
// the input. It reads the input that commandLoop() reads, so that a role may wait for one line
// and then take commands.
bool readInputLine(std::string* line);

// Tells the parent that the role is ready: says "READY".
void announceReady();

// Ends the process when the parent closes its standard input (or goes away), from a thread of
// its own, so that no role outlives the program that started it.
void exitWhenInputCloses();

// For a role that called exitWhenInputCloses(): waits there for the end. The process then ends
// at once (_exit), without destroying static objects that binder threads may still use.
[[noreturn]] void waitUntilExit();

// Blocks until the standard input ends. Not for a role that called exitWhenInputCloses().
void waitForEndOfInput();

}  // namespace panelmode::test
