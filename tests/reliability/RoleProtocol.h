// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

// What the reliability suites' processes say to each other (ReliabilityRoles.cpp): the lines a
// role writes on its standard output, and the commands it takes on its standard input.

#include <sys/types.h>

#include <string>

#include "HostClientRoles.h"
#include "LogCapture.h"
#include "PanelLog.h"

namespace panelmode::test {

// A reporter marks its place in the stream with a report of a kind that no source has, so the
// host refuses it with a log line naming the kind. One-way calls of one sender arrive in order:
// once the host has logged a marker, every report the reporter sent on that connection before
// it has reached the host. The kind names the round, the reporter and the attempt (a reporter
// sends the marker again on each new connection until the next round).
inline constexpr int kMarkerKindBase = 1000000;
inline constexpr int kMarkerReporterSlots = 16;
inline constexpr int kMarkerAttemptSlots = 64;

inline int markerKind(int round, int index, int attempt) {
    return kMarkerKindBase + (round * kMarkerReporterSlots + index) * kMarkerAttemptSlots +
           attempt % kMarkerAttemptSlots;
}

struct Marker {
    int round;
    int index;
    int attempt;
};

inline bool decodeMarker(long long kind, Marker* out) {
    if (kind < kMarkerKindBase) return false;
    long long value = kind - kMarkerKindBase;
    out->attempt = static_cast<int>(value % kMarkerAttemptSlots);
    value /= kMarkerAttemptSlots;
    out->index = static_cast<int>(value % kMarkerReporterSlots);
    out->round = static_cast<int>(value / kMarkerReporterSlots);
    return true;
}

// The host's log line for a refused kind, as its output mirrors it, up to the kind.
inline const std::string kRefusedKindText =
        test::formatLogLine(test::panelError(test::kUnsupportedKindText));

// A role says one line at a time (RoleIo.h's say()); what its output then holds is the line and
// its end, which is what a test waits for.
inline std::string said(const std::string& line) {
    return line + "\n";
}

inline constexpr char kReady[] = "READY";

// A reporter's lines: the library logged a death, a reconnection; a marker is being sent
// ("MARKED <round> <attempt> <reports sent on this connection before it>"); the answers to
// "pause" and "resume"; anything the library logged that a reporter does not expect; and the
// summary written on "quit".
inline constexpr char kDied[] = "DIED";
inline constexpr char kReconnected[] = "RECONNECTED";
inline constexpr char kMarked[] = "MARKED ";
inline constexpr char kPaused[] = "PAUSED";
inline constexpr char kResumed[] = "RESUMED";
inline constexpr char kUnexpected[] = "UNEXPECTED ";
inline constexpr char kSummary[] = "SUMMARY ";

}  // namespace panelmode::test
