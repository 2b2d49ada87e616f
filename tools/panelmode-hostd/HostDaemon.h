#pragma once

#include <string>

#include <panelmode/PanelMode.h>

// A sample host: owns the panel, serves "panel_native", prints every video-state change, and
// takes commands on standard input until "quit", the end of input, or SIGTERM/SIGINT.
class HostDaemon {
public:
    // Brings the library up: the panel controller, its service, the callback and the binder
    // thread pool. Returns false when the signal handling cannot be set up.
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

    panelmode::PanelMode* mMode = nullptr;
    int mSignalFd = -1;
};
