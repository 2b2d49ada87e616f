// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#include "CountingPanelService.h"

namespace panelmode::bench {

// Starting each sender at -1 lets its sequence 0 pass as the first report, with no gap.
CountingPanelService::CountingPanelService(PanelMode* panel, int senders, int reportsPerSender)
    : mPanel(panel),
      mSenders(senders),
      mExpected(static_cast<uint64_t>(senders) * static_cast<uint64_t>(reportsPerSender)),
      mLastSequence(static_cast<size_t>(senders), -1),
      mViolationsOf(static_cast<size_t>(senders), 0) {}

void CountingPanelService::setValue(int kind, int state) {
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Undoes encodeReport(): 0x30005 is sender 2, sequence 5. A state from 0 to 0xFFFF gives
        // sender -1 and counts as foreign.
        const int sender = (state >> 16) - 1;
        const int sequence = state & kMaxSequence;
        if (sender < 0 || sender >= mSenders) {
            ++mTally.foreign;
        } else {
            int& last = mLastSequence[static_cast<size_t>(sender)];
            // A repeated or late report leaves `last` at the highest sequence seen, and still
            // counts as delivered below.
            if (sequence <= last) {
                ++mTally.violations;
                ++mViolationsOf[static_cast<size_t>(sender)];
            } else {
                // After 4, sequence 7 adds two gaps; if 5 arrives later, it is a violation and the
                // gaps stay.
                mTally.gaps += static_cast<uint64_t>(sequence - last - 1);
                last = sequence;
            }
            ++mTally.delivered;
            // Equality holds once, as the count rises by one under the lock.
            if (mTally.delivered == mExpected / 2) mTally.atHalf = readMemoryStatus();
            if (mTally.delivered == mExpected) mAllDelivered.notify_all();
        }
    }
    // As PanelService: the arbiter runs outside this object's lock.
    mPanel->msgHandler(kind, state);
}

CountingPanelService::Tally CountingPanelService::waitForAll(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mLock);
    // The predicate is tested under the lock before sleeping, so a notification sent earlier is
    // not missed.
    mTally.complete =
            mAllDelivered.wait_for(lock, timeout, [this] { return mTally.delivered >= mExpected; });
    // The list is built in the copy, so a second call starts from an empty one.
    Tally tally = mTally;
    for (size_t sender = 0; sender < mViolationsOf.size(); ++sender) {
        if (mViolationsOf[sender] == 0) continue;
        if (!tally.sendersWithViolations.empty()) tally.sendersWithViolations += ",";
        tally.sendersWithViolations +=
                std::to_string(sender) + ":" + std::to_string(mViolationsOf[sender]);
    }
    return tally;
}

}  // namespace panelmode::bench
