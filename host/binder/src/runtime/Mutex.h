// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <mutex>

// The lock annotations (GUARDED_BY, REQUIRES, EXCLUDES, ...) that clang checks with
// -Wthread-safety: libbase's, as the platform's native code uses them.
#include <android-base/thread_annotations.h>

// Older libbase releases (Debian's among them) attach the attributes for every compiler, and gcc,
// which knows none of them, warns at each use. Only clang checks them: elsewhere they are
// nothing.
#if !defined(__clang__)
#undef THREAD_ANNOTATION_ATTRIBUTE__
#define THREAD_ANNOTATION_ATTRIBUTE__(x)
#endif

namespace android::binder_internal {

// The layer's lock: a std::mutex that clang's thread-safety analysis knows as a capability
// (libstdc++'s std::mutex carries no annotations), so that the members it guards are declared
// GUARDED_BY it and checked. Taken with LockGuard or UniqueLock.
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mMutex.lock(); }
    void unlock() RELEASE() { mMutex.unlock(); }

private:
    friend class LockGuard;
    friend class UniqueLock;

    std::mutex mMutex;
};

// Holds a Mutex for its scope, as std::lock_guard.
class SCOPED_CAPABILITY LockGuard {
public:
    explicit LockGuard(Mutex& mutex) ACQUIRE(mutex) : mGuard(mutex.mMutex) {}
    ~LockGuard() RELEASE() {}
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    std::lock_guard<std::mutex> mGuard;
};

// Holds a Mutex for its scope, as std::unique_lock: it may be let go and taken again, and a
// std::condition_variable waits on native() (the wait gives the lock up and has it again when
// it returns, so the analysis sees it held throughout).
class SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(Mutex& mutex) ACQUIRE(mutex) : mLock(mutex.mMutex) {}
    // Not taken yet: tryLock() (or lock()) takes it.
    UniqueLock(Mutex& mutex, std::defer_lock_t) EXCLUDES(mutex)
        : mLock(mutex.mMutex, std::defer_lock) {}
    ~UniqueLock() RELEASE() {}
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() ACQUIRE() { mLock.lock(); }
    void unlock() RELEASE() { mLock.unlock(); }
    bool tryLock() TRY_ACQUIRE(true) { return mLock.try_lock(); }
    std::unique_lock<std::mutex>& native() { return mLock; }

private:
    std::unique_lock<std::mutex> mLock;
};

}  // namespace android::binder_internal
