// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

#include "TestService.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include <thread>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>

#include <android-base/unique_fd.h>
#include <utils/String8.h>

#include "BinderTestUtil.h"

namespace panelmode::test {

using android::BAD_VALUE;
using android::IBinder;
using android::IPCThreadState;
using android::NAME_NOT_FOUND;
using android::NO_ERROR;
using android::Parcel;
using android::sp;
using android::status_t;
using android::String16;

// Answers the calls the tests make and keeps what they check afterwards. echo, getPid and
// GET_CALLER store the calling identity, RECORD appends to a list, and HOLD parks its thread until
// releaseHolds() or a timeout. Handlers and the test's own threads share this state under mLock,
// and mChanged wakes waiters when a record is added, a hold starts or holds are released. The two
// atomics that detect overlapping RECORD calls work outside the lock.
status_t TestService::echo(int32_t value, const String16& text, int32_t* outValue,
                           String16* outText) {
    noteCaller();
    *outValue = value + 1;
    *outText = text;
    return NO_ERROR;
}

status_t TestService::getPid(int32_t* outPid) {
    noteCaller();
    *outPid = getpid();
    return NO_ERROR;
}

namespace {

// Writes all of `text` to `fd`: NO_ERROR or -errno.
status_t writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // write() may take only part of the text, so each round goes on after the `done` bytes
        // already written.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -errno;
        done += static_cast<size_t>(n);
    }
    return NO_ERROR;
}

}  // namespace

status_t TestService::dump(int fd, const android::Vector<String16>& args) {
    std::string text = "dump";
    status_t result = NO_ERROR;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string arg = android::String8(args[i]).string();
        text += " " + arg;
        // "fail=-22" leaves "-22" after the five prefix characters, so the result becomes -22; of
        // several such arguments the last one counts.
        if (arg.rfind("fail=", 0) == 0) result = std::stoi(arg.substr(5));
    }
    status_t written = writeAll(fd, text + "\n");
    // A write error takes precedence over a status asked for with "fail=".
    return written != NO_ERROR ? written : result;
}

void TestService::noteCaller() {
    std::lock_guard<std::mutex> guard(mLock);
    mLastPid = IPCThreadState::self()->getCallingPid();
    mLastUid = IPCThreadState::self()->getCallingUid();
}

std::pair<pid_t, uid_t> TestService::lastCaller() const {
    std::lock_guard<std::mutex> guard(mLock);
    return {mLastPid, mLastUid};
}

std::vector<std::pair<int32_t, int32_t>> TestService::records() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mRecords;
}

bool TestService::waitForRecords(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mLock);
    // The predicate is checked under the lock before any wait, so records that ran earlier count
    // and no wake-up is missed.
    return mChanged.wait_for(lock, timeout, [&] { return mRecords.size() >= count; });
}

bool TestService::waitForHold(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, timeout, [&] { return mHolding; });
}

void TestService::releaseHolds() {
    std::lock_guard<std::mutex> guard(mLock);
    // Never set back, so a HOLD that arrives later finds its predicate true and returns without
    // waiting.
    mReleased = true;
    mChanged.notify_all();
}

status_t TestService::onTestTransact(uint32_t code, const Parcel& data, Parcel* reply) {
    switch (code) {
        case GET_CALLER:
            noteCaller();
            reply->writeInt32(IPCThreadState::self()->getCallingPid());
            return reply->writeInt32(static_cast<int32_t>(IPCThreadState::self()->getCallingUid()));
        case RECORD: {
            if (mRecordsRunning.fetch_add(1) != 0) mOverlapped = true;
            const int32_t sender = data.readInt32();
            const int32_t sequence = data.readInt32();
            // Give a second call of this object the chance to start now, if the layer let it.
            std::this_thread::yield();
            {
                std::lock_guard<std::mutex> guard(mLock);
                mRecords.emplace_back(sender, sequence);
            }
            mRecordsRunning.fetch_sub(1);
            mChanged.notify_all();
            return NO_ERROR;
        }
        case FAIL_WITH:
            return data.readInt32();
        case ECHO_BLOB: {
            int32_t size = 0;
            if (data.readInt32(&size) != NO_ERROR || size < 0) return BAD_VALUE;
            const void* bytes = data.readInplace(static_cast<size_t>(size));
            if (bytes == nullptr) return BAD_VALUE;
            reply->writeInt32(size);
            return reply->write(bytes, static_cast<size_t>(size));
        }
        case BIG_REPLY: {
            int32_t size = 0;
            if (data.readInt32(&size) != NO_ERROR || size < 0) return BAD_VALUE;
            return reply->writeInplace(static_cast<size_t>(size)) != nullptr ? NO_ERROR : BAD_VALUE;
        }
        case CALL_SERVICE: {
            String16 name;
            status_t status = data.readString16(&name);
            if (status != NO_ERROR) return status;
            sp<ITestService> other =
                    ITestService::asInterface(android::defaultServiceManager()->checkService(name));
            if (other == nullptr) return NAME_NOT_FOUND;
            int32_t pid = 0;
            status = other->getPid(&pid);
            return status == NO_ERROR ? reply->writeInt32(pid) : status;
        }
        case FD_COUNT:
            return reply->writeInt32(static_cast<int32_t>(countOpenFds()));
        case HOLD: {
            std::unique_lock<std::mutex> lock(mLock);
            mHolding = true;
            mChanged.notify_all();
            // Bounded, so that a test that never releases it cannot leave the server stuck.
            mChanged.wait_for(lock, kWait, [&] { return mReleased; });
            mHolding = false;
            return NO_ERROR;
        }
        case WRITE_FDS: {
            String16 text;
            int32_t count = 0;
            status_t status = data.readString16(&text);
            if (status == NO_ERROR) status = data.readInt32(&count);
            if (status != NO_ERROR) return status;
            const std::string prefix = android::String8(text).string();
            for (int32_t i = 0; i < count; ++i) {
                const int fd = data.readFileDescriptor();
                if (fd < 0) return fd;
                status = writeAll(fd, prefix + " " + std::to_string(i) + "\n");
                if (status != NO_ERROR) return status;
            }
            return NO_ERROR;
        }
        case PIPES: {
            int32_t count = 0;
            status_t status = data.readInt32(&count);
            for (int32_t i = 0; status == NO_ERROR && i < count; ++i) {
                int ends[2];
                if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
                android::base::unique_fd writeEnd(ends[1]);
                status = writeAll(writeEnd.get(), "pipe " + std::to_string(i) + "\n");
                // The parcel owns the read end from here on, whatever happens.
                if (status == NO_ERROR) {
                    status = reply->writeFileDescriptor(ends[0], true);
                } else {
                    close(ends[0]);
                }
            }
            return status;
        }
        case THROW:
            if (data.readInt32() == 0) throw std::runtime_error(kThrownWhat);
            throw 7;
        default:
            return android::UNKNOWN_TRANSACTION;
    }
}

}  // namespace panelmode::test
