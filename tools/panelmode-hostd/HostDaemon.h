// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <string>

#include <panelmode/PanelMode.h>

#include "OutputQueue.h"

namespace panelmode::tools {

// A sample host: owns the panel, serves "panel_native", prints every video-state change, and
// takes commands on standard input until "quit", the end of input, or SIGTERM/SIGINT.
//
// Everything it prints goes through an OutputQueue: a standard output that is slow or never read
// delays no callback, no command and no signal.
class HostDaemon {
public:
    HostDaemon();
    ~HostDaemon();
    HostDaemon(const HostDaemon&) = delete;
    HostDaemon& operator=(const HostDaemon&) = delete;

    // Brings the library up: the panel controller, its service, the callback and the binder
    // thread pool. Returns false, with a message on standard error, when the signal handling
    // cannot be set up or the service could not be registered.
    bool start();

    // Applies one command line ("mode NAME", "color NAME", "state"); prints the outcome.
    // Returns false for "quit".
    bool handleCommand(const std::string& line);

    // Reads commands and waits for signals; returns when it is time to stop.
    void run();

    // Takes the library down.
    void stop();

    // Applies a panel mode or colour profile by name; prints the outcome. False when the name
    // is unknown or the write failed.
    bool applyMode(const std::string& name);
    bool applyColor(const std::string& name);

private:
    void printState();
    // The registered service's dump() output; a line saying why when there is none.
    std::string dumpService();

    OutputQueue mOutput;

    panelmode::PanelMode* mMode = nullptr;
    int mSignalFd = -1;
};

}  // namespace panelmode::tools
