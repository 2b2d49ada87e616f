// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <panelmode/IPanelService.h>
#include <panelmode/PanelMode.h>

#include "support/ProcessStatus.h"

namespace panelmode::bench {

// A report of the scale run carries its sender and its sequence number in `state`: the sender
// plus one in the upper bits (so that no report is 0), the sequence in the low 16 bits.
inline constexpr int kMaxSequence = 0xFFFF;
inline int encodeReport(int sender, int sequence) {
    return ((sender + 1) << 16) | sequence;
}

// The scale host's "panel_native": counts every report that arrives and checks each sender's
// order, then hands the report to the PanelMode's arbiter as PanelService does. PanelMode's
// callback only hears of changes of the combined state, so it cannot count reports itself.
class CountingPanelService : public BnPanelService {
public:
    CountingPanelService(PanelMode* panel, int senders, int reportsPerSender);

    void setValue(int kind, int state) override;

    struct Tally {
        bool complete = false;              // every expected report arrived
        uint64_t delivered = 0;             // reports from known senders
        uint64_t foreign = 0;               // reports whose sender is unknown
        uint64_t violations = 0;            // a sequence number at or below one seen before
        uint64_t gaps = 0;                  // sequence numbers skipped
        std::string sendersWithViolations;  // "id:count,..." or empty
        MemoryStatus atHalf;                // when half of the reports had arrived
    };
    // Waits until every expected report has arrived, or `timeout`; then the figures.
    Tally waitForAll(std::chrono::milliseconds timeout);

private:
    PanelMode* const mPanel;
    const int mSenders;
    const uint64_t mExpected;

    std::mutex mLock;
    std::condition_variable mAllDelivered;
    std::vector<int> mLastSequence;       // guarded by mLock: per sender, -1 before the first
    std::vector<uint64_t> mViolationsOf;  // guarded by mLock: per sender
    Tally mTally;                         // guarded by mLock
};

}  // namespace panelmode::bench
