// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <ostream>

#include "PanelModeService.h"

// How the suites print what became of a report, by name (gtest finds it by argument-dependent
// lookup: the outcome is a member of the global PanelModeService). For the suites that use the
// connection's private header.
inline void PrintTo(PanelModeService::ReportOutcome outcome, std::ostream* os) {
    using Outcome = PanelModeService::ReportOutcome;
    switch (outcome) {
        case Outcome::kSent:
            *os << "kSent";
            return;
        case Outcome::kRepeat:
            *os << "kRepeat";
            return;
        case Outcome::kPendingBusy:
            *os << "kPendingBusy";
            return;
        case Outcome::kPendingNoService:
            *os << "kPendingNoService";
            return;
        case Outcome::kNotNeeded:
            *os << "kNotNeeded";
            return;
        case Outcome::kIgnored:
            *os << "kIgnored";
            return;
        case Outcome::kDroppedInChild:
            *os << "kDroppedInChild";
            return;
    }
    *os << "ReportOutcome(" << static_cast<int>(outcome) << ")";
}
