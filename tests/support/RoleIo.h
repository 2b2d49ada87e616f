#pragma once

#include <functional>
#include <string>

// What the roles of multi-process tests print and read: one line per event on standard output,
// one command per line on standard input.

namespace panelmode::testing {

// Writes all of `text` to `fd`, retrying short and interrupted writes; false when it failed.
bool writeAll(int fd, const std::string& text);

// Writes `text` and a line end to standard output, unbuffered.
void say(const std::string& text);

// Reads commands until "quit" or the end of input. Each is handed to `handle`; the role then
// says "DONE <command>", or "UNKNOWN <command>" when `handle` answered false. Returns 0.
int commandLoop(const std::function<bool(const std::string&)>& handle);

}  // namespace panelmode::testing
