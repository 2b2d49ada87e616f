// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>

#include <panelmode/PanelKinds.h>

#include "../common/ThreadAnnotations.h"
#include "PanelStatus.h"

namespace panelmode {

// The video-state arbiter's process-wide state: one flag per kind of report, the state last
// passed to a callback, and the counters that the dump shows. It outlives every PanelMode
// object: a rebuilt PanelMode finds the flags as they were.
//
// Reports are serialised by its lock, which is held while the host's callback runs so that the
// callback's values follow the order of the state changes. The lock is re-entrant, so that the
// callback can report a video state itself.
class Arbiter {
public:
    // What one report did: whether it set both view and texture video (the texture flag is then
    // cleared: the view path wins), and the video state the flags now combine to.
    struct Recorded {
        bool conflict;
        bool videoOn;
    };

    // Holds the arbiter's lock while it lives.
    class SCOPED_CAPABILITY Guard {
    public:
        explicit Guard(Arbiter& arbiter) ACQUIRE(arbiter.mLock) : mArbiter(arbiter) {
            mArbiter.mLock.lock();
        }
        ~Guard() RELEASE() { mArbiter.mLock.unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        Arbiter& mArbiter;
    };

    // The process's arbiter. Never destroyed: binder threads may still deliver reports while
    // the process exits. Inline, so that a report makes no call to reach it.
    static Arbiter& instance() {
        static Arbiter* const sArbiter = new Arbiter();
        return *sArbiter;
    }

    // The video state of three flags: on when view video is, or when texture video is and a
    // single layer is composed.
    static bool combine(bool viewVideoOn, bool textureVideoOn, bool sfSingleLayer) {
        return viewVideoOn || (textureVideoOn && sfSingleLayer);
    }

    static bool isKind(int kind) { return kind >= 0 && kind < kKindCount; }

    // Records a report of a known `kind`, counting it (and a conflict).
    Recorded recordLocked(int kind, bool on) REQUIRES(mLock) {
        ++mReports[kind];
        mFlags[kind] = on;
        Recorded recorded{false, false};
        if (mFlags[MSG_VIEW_VIDEO_STATE] && mFlags[MSG_TEXTURE_VIDEO_STATE]) {
            recorded.conflict = true;
            ++mConflicts;
            mFlags[MSG_TEXTURE_VIDEO_STATE] = false;
        }
        recorded.videoOn = combine(mFlags[MSG_VIEW_VIDEO_STATE], mFlags[MSG_TEXTURE_VIDEO_STATE],
                                   mFlags[MSG_SF_SINGLE_LAYER]);
        return recorded;
    }

    // True when `videoOn` differs from the state last passed to a callback; it becomes that
    // state, before the callback runs, so that a report made from inside the callback compares
    // against it.
    bool changeLocked(bool videoOn) REQUIRES(mLock) {
        if (videoOn == mVideoState) return false;
        mVideoState = videoOn;
        return true;
    }

    // Counted without the lock.
    void countUnknownKind() { mUnknownKinds.fetch_add(1, std::memory_order_relaxed); }
    void countFailedNodeWrite() { mFailedNodeWrites.fetch_add(1, std::memory_order_relaxed); }

    // Fills the flags, the state they combine to and the counters of `status`. Takes the lock.
    void snapshot(PanelStatus* status);

private:
    // The re-entrant lock, as a capability that clang's analysis knows (libstdc++'s mutexes
    // carry no annotations).
    class CAPABILITY("mutex") Lock {
    public:
        void lock() ACQUIRE() { mMutex.lock(); }
        void unlock() RELEASE() { mMutex.unlock(); }

    private:
        std::recursive_mutex mMutex;
    };

    Arbiter() = default;
    ~Arbiter() = default;

    Lock mLock;
    bool mFlags[kKindCount] GUARDED_BY(mLock) = {false, false, false};  // by kind
    bool mVideoState GUARDED_BY(mLock) = false;  // the state last passed to a callback
    // Since the library was loaded: the reports of each kind and the conflicts, the reports of
    // unknown kinds, counted before the lock is taken, and the node writes that failed (open,
    // write or close).
    uint64_t mReports[kKindCount] GUARDED_BY(mLock) = {0, 0, 0};
    uint64_t mConflicts GUARDED_BY(mLock) = 0;
    std::atomic<uint64_t> mUnknownKinds{0};
    std::atomic<uint64_t> mFailedNodeWrites{0};
};

}  // namespace panelmode
