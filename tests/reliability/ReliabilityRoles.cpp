// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The processes of the reliability suites (their host is the fixtures' "host senders", which
// prints every callback with the pid whose report caused it):
// - reporter INDEX [paused]: a reporting process that streams reports through the library's
//   notification functions, about one a millisecond, and follows what the library logs
//   (RoleProtocol.h). Commands: "mark ROUND MIN" (send the round's marker once MIN reports
//   went to the current connection, and again on every new connection until the next round),
//   "pause", "resume", "view|texture|single STATE", "quit".
// - shutdown_host CYCLES: on "start", frees and rebuilds its PanelMode CYCLES times, each time
//   after a report has reached the callback, and checks that no callback runs once
//   freeInstance() has returned.
// - lookup_reporter: streams view reports, looking the service up before each one so that
//   every report goes to the object registered at that moment.
// - throwing_host bad_alloc|runtime_error: a host whose callback throws that exception each
//   time the video turns on, and says "CALLBACK 0" when it turns off. It takes SIGTERM with
//   sigwait(), then frees the PanelMode, says "FREED" and exits 0.
// - closing_host: registers as the panel service an object that throws on every call, so that
//   the host binder layer closes each connection that calls it; serves until SIGTERM.

#define LOG_TAG "ReliabilityRoles"

#include <binder/Binder.h>
#include <binder/IBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <android/log.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <panelmode/IPanelService.h>
#include <panelmode/PanelMode.h>
#include <panelmode/PanelNotify.h>

#include "LineReader.h"
#include "LogCapture.h"
#include "PanelModeService.h"
#include "RoleIo.h"
#include "RoleProtocol.h"
#include "TestRoles.h"

namespace panelmode::test {
namespace {

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Lines from standard input, waiting at most a given time for the next one: the reporters pace
// their stream by waiting up to 1 ms for a command, which readInputLine() cannot bound.
class InputLines {
public:
    // The next complete line, waiting up to `timeoutMs` (-1: no limit). False when no line
    // came in time; *eof is set once the input has ended.
    bool next(int timeoutMs, std::string* line, bool* eof) {
        for (;;) {
            if (mInput.takeLine(line)) return true;
            if (mEof) {
                *eof = true;
                return false;
            }
            pollfd input{STDIN_FILENO, POLLIN, 0};
            int ready = poll(&input, 1, timeoutMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            if (!mInput.readSome()) {
                mEof = true;
                continue;
            }
            timeoutMs = 0;  // take what has arrived, but do not wait again
        }
    }

private:
    tools::LineReader mInput{STDIN_FILENO};
    bool mEof = false;
};

void notify(int kind, int state) {
    switch (kind) {
        case MSG_VIEW_VIDEO_STATE:
            iPanelNotifyViewVideoState(state);
            break;
        case MSG_TEXTURE_VIDEO_STATE:
            iPanelNotifyTextureVideoState(state);
            break;
        default:
            iPanelNotifySfSingleLayer(state);
            break;
    }
}

// reporter --------------------------------------------------------------------------------------

class Reporter {
public:
    explicit Reporter(int index) : mIndex(index) {}

    // The next report of the stream: every source, both states, a different phase per index.
    void reportNext() {
        const int kind = (mStep + mIndex) % 3;
        const int state = (mStep / 3 + mIndex) % 2;
        ++mStep;
        notify(kind, state);
        followLog();
        if (mMarkDue) sendMarker();
    }

    // Handles one command; false for "quit".
    bool command(const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        int state = 0;
        in >> verb;
        if (verb == "quit") {
            followLog();
            std::ostringstream summary;
            summary << kSummary << "sent=" << mSent << " unreachable=" << mUnreachable
                    << " died=" << mDied << " reconnected=" << mReconnected
                    << " unexpected=" << mUnexpected;
            say(summary.str());
            return false;
        }
        if (verb == "mark" && in >> mRound >> mMinBeforeMarker) {
            mAttempt = 0;
            mMarkDue = true;
            sendMarker();
        } else if (verb == "pause") {
            mPaused = true;
            followLog();
            say(kPaused);
        } else if (verb == "resume") {
            mPaused = false;
            say(kResumed);
        } else if ((verb == "view" || verb == "texture" || verb == "single") && in >> state) {
            notify(verb == "view"      ? MSG_VIEW_VIDEO_STATE
                   : verb == "texture" ? MSG_TEXTURE_VIDEO_STATE
                                       : MSG_SF_SINGLE_LAYER,
                   state);
            followLog();
            say("DONE " + line);
        } else {
            say("UNKNOWN " + line);
        }
        return true;
    }

    bool paused() const { return mPaused; }

private:
    // Sends the round's marker on the current connection once enough reports went to it.
    void sendMarker() {
        android::sp<IPanelService> service = PanelModeService::getPanelModeService();
        followLog();  // a reconnection just made starts the count again
        if (service == nullptr || mSentToHost < mMinBeforeMarker) return;
        say(std::string(kMarked) + std::to_string(mRound) + " " + std::to_string(mAttempt) + " " +
            std::to_string(mSentToHost));
        service->setValue(markerKind(mRound, mIndex, mAttempt), 0);
        ++mAttempt;
        mMarkDue = false;
    }

    // Counts what the library logged since the last call and reports deaths, reconnections
    // and anything else it did not expect.
    void followLog() {
        for (const LogLine& line : LogCapture::instance().take()) {
            const std::string& text = line.message;
            if (line.tag == test::kPanelTag) {
                if (line.priority == ANDROID_LOG_DEBUG && startsWith(text, "iPanelNotify")) {
                    ++mSent;
                    ++mSentToHost;
                    continue;
                }
                if (line == test::kServiceNotFoundLog) continue;
                if (line == test::kNotReconnectedLog) {
                    ++mUnreachable;  // one report held for the next host: none right now
                    continue;
                }
                // A host that did not read its calls for a while (the states wait).
                if (line.priority == ANDROID_LOG_INFO &&
                    (startsWith(text, "PanelModeService: the host did not take a report") ||
                     startsWith(text, "PanelModeService: the host takes calls again"))) {
                    continue;
                }
                if (line == test::kReconnectedLog) {
                    ++mReconnected;
                    mSentToHost = 0;
                    if (mRound >= 0) mMarkDue = true;  // the marker goes again, to this host
                    say(kReconnected);
                    continue;
                }
                if (line.priority == ANDROID_LOG_WARN &&
                    startsWith(text, test::kServiceDiedText.c_str())) {
                    ++mDied;
                    say(kDied);
                    continue;
                }
            }
            if (line.tag == "HostBinder" && line.priority == ANDROID_LOG_DEBUG &&
                (text == std::string("service '") + panelmode::kPanelServiceName + "' is gone" ||
                 text == std::string("service '") + panelmode::kPanelServiceName +
                                 "' was registered by a process that is gone" ||
                 text == std::string("service '") + panelmode::kPanelServiceName +
                                 "' was registered by a process that is going "
                                 "away")) {
                continue;
            }
            // A host just started that has not taken this connection yet refuses its one-way
            // calls (they wait, and go once it has).
            if (line.tag == "HostBinder" && line.priority == ANDROID_LOG_INFO &&
                text == std::string("one-way transaction to '") + panelmode::kPanelServiceName +
                                "' (code 1) refused: the service has not taken the connection "
                                "yet") {
                continue;
            }
            ++mUnexpected;
            say(kUnexpected + test::formatLogLine(line));
        }
    }

    const int mIndex;
    int mStep = 0;
    bool mPaused = false;
    int mRound = -1;  // the round of the last "mark", -1 before the first
    uint64_t mMinBeforeMarker = 0;
    int mAttempt = 0;
    bool mMarkDue = false;
    uint64_t mSent = 0;         // reports the library sent to a host
    uint64_t mSentToHost = 0;   // of which to the host of the last (re)connection
    uint64_t mUnreachable = 0;  // reports made while no host could be found
    uint64_t mDied = 0;
    uint64_t mReconnected = 0;
    uint64_t mUnexpected = 0;
};

TEST_ROLE(reporter) {
    LogCapture::instance();  // captured, never mirrored: the reporter says what matters
    Reporter reporter(args.empty() ? 0 : atoi(args[0].c_str()));
    bool running = true;
    if (args.size() > 1 && args[1] == "paused") reporter.command("pause");
    say(kReady);
    InputLines input;
    while (running) {
        if (!reporter.paused()) reporter.reportNext();
        // Waiting up to 1 ms for a command paces the stream.
        std::string line;
        bool eof = false;
        while (running && input.next(reporter.paused() ? -1 : 1, &line, &eof)) {
            running = reporter.command(line);
        }
        if (eof) running = running && reporter.command("quit");
    }
    return 0;
}

// shutdown_host ---------------------------------------------------------------------------------

std::mutex sHeardLock;
std::condition_variable sHeard;
uint64_t sCallbacksHeard = 0;  // guarded by sHeardLock
std::atomic<int> sInsideCallback{0};

void countingCallback(int /*state*/) {
    sInsideCallback.fetch_add(1);
    // Stays a little, so that freeInstance() on the main thread meets callbacks in progress.
    for (int i = 0; i < 3; ++i) std::this_thread::yield();
    {
        std::lock_guard<std::mutex> guard(sHeardLock);
        ++sCallbacksHeard;
    }
    sHeard.notify_all();
    sInsideCallback.fetch_sub(1);
}

// Prints the lines logged since the last call that a host under this load should never log.
int reportUnexpectedLines() {
    int unexpected = 0;
    for (const LogLine& line : LogCapture::instance().take()) {
        if (line.priority >= ANDROID_LOG_WARN) {
            ++unexpected;
            say(kUnexpected + test::formatLogLine(line));
        }
    }
    return unexpected;
}

TEST_ROLE(shutdown_host) {
    const int cycles = args.empty() ? 100 : atoi(args[0].c_str());
    LogCapture::instance();
    PanelMode* mode = PanelMode::getInstance();
    mode->registerVideoCallback(countingCallback);
    android::ProcessState::self()->startThreadPool();
    say(kReady);
    std::string line;
    if (!readInputLine(&line) || line != "start") return 2;

    int unexpected = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        {
            // A report has reached this object: others are arriving while it goes.
            std::unique_lock<std::mutex> lock(sHeardLock);
            const uint64_t before = sCallbacksHeard;
            if (!sHeard.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return sCallbacksHeard > before; })) {
                say("NO REPORT in cycle " + std::to_string(cycle));
                return 1;
            }
        }
        PanelMode::freeInstance();
        if (sInsideCallback.load() != 0) {
            say("CALLBACK RUNNING after freeInstance() in cycle " + std::to_string(cycle));
            return 1;
        }
        mode = PanelMode::getInstance();
        mode->registerVideoCallback(countingCallback);
        unexpected += reportUnexpectedLines();
    }
    PanelMode::freeInstance();
    uint64_t heard;
    {
        std::lock_guard<std::mutex> guard(sHeardLock);
        heard = sCallbacksHeard;
    }
    say("CYCLES " + std::to_string(cycles) + " CALLBACKS " + std::to_string(heard));
    return unexpected == 0 ? 0 : 1;
}

// lookup_reporter -------------------------------------------------------------------------------

TEST_ROLE(lookup_reporter) {
    LogCapture::instance();
    say(kReady);
    const android::String16 name(kPanelServiceName);
    InputLines input;
    uint64_t sent = 0;
    int unexpected = 0;
    int state = 1;
    for (;;) {
        // A burst of reports, then up to 1 ms for a command.
        for (int i = 0; i < 4; ++i) {
            android::sp<IPanelService> service = IPanelService::asInterface(
                    android::defaultServiceManager()->checkService(name));
            if (service == nullptr) continue;
            service->setValue(MSG_VIEW_VIDEO_STATE, state);
            state ^= 1;
            ++sent;
        }
        unexpected += reportUnexpectedLines();
        std::string line;
        bool eof = false;
        if ((input.next(1, &line, &eof) && line == "quit") || eof) break;
    }
    say(std::string(kSummary) + "sent=" + std::to_string(sent) +
        " unexpected=" + std::to_string(unexpected));
    return 0;
}

// throwing_host ---------------------------------------------------------------------------------

void throwBadAlloc(int state) {
    if (state == 0) {
        say("CALLBACK 0");
        return;
    }
    throw std::bad_alloc();
}

void throwRuntimeError(int state) {
    if (state == 0) {
        say("CALLBACK 0");
        return;
    }
    throw std::runtime_error("the host's callback failed");
}

TEST_ROLE(throwing_host) {
    VideoCallback callback = nullptr;
    if (args.size() == 1 && args[0] == "bad_alloc") callback = throwBadAlloc;
    if (args.size() == 1 && args[0] == "runtime_error") callback = throwRuntimeError;
    if (callback == nullptr) return 64;
    // Blocked before any thread starts, as the README's host does.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    LogCapture::instance().mirrorTo(STDOUT_FILENO);

    PanelMode* mode = PanelMode::getInstance();
    mode->registerVideoCallback(callback);
    android::ProcessState::self()->startThreadPool();
    say(kReady);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    PanelMode::freeInstance();
    say("FREED");
    return 0;
}

// The panel service's name, held by an object that takes no call: each one throws.
class ClosingService : public android::BBinder {
protected:
    android::status_t onTransact(uint32_t /*code*/, const android::Parcel& /*data*/,
                                 android::Parcel* /*reply*/, uint32_t /*flags*/) override {
        throw std::runtime_error("closing every connection");
    }
};

TEST_ROLE(closing_host) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    LogCapture::instance().mirrorTo(STDOUT_FILENO);
    android::sp<android::IBinder> service = new ClosingService();
    if (android::defaultServiceManager()->addService(android::String16(kPanelServiceName),
                                                     service) != android::NO_ERROR) {
        return 2;
    }
    android::ProcessState::self()->startThreadPool();
    say(kReady);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0;
}

}  // namespace
}  // namespace panelmode::test
