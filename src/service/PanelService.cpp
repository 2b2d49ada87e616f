// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "DisplayPanel"

#include "PanelService.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <log/log.h>

#include <panelmode/PanelMode.h>

#include "../client/ForkGuard.h"
#include "../panel/PanelStatus.h"
#include "../panel/PanelTables.h"
#include "DumpWriter.h"

namespace panelmode {

using android::sp;
using android::status_t;
using android::String16;

android::Mutex& PanelService::sInstanceLock = *new android::Mutex();
sp<PanelService> PanelService::sPanelService;

namespace {

// The longest a dump holds its binder thread, whatever the descriptor's reader does.
constexpr std::chrono::milliseconds kDumpDeadline{1000};

void appendLine(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));

void appendLine(std::string* text, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (length < 0) return;
    text->append(line, std::min(static_cast<size_t>(length), sizeof(line) - 1));
    text->push_back('\n');
}

const char* onOff(bool on) {
    return on ? "on" : "off";
}

// The file name of a node, as the dump's key names it.
const char* nodeKey(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

std::string formatStatus(const PanelStatus& status) {
    std::string text;
    appendLine(&text, "video state: %s", onOff(status.videoOn));
    appendLine(&text, "view: %s", onOff(status.viewVideoOn));
    appendLine(&text, "texture: %s", onOff(status.textureVideoOn));
    appendLine(&text, "single layer: %s", onOff(status.sfSingleLayer));
    appendLine(&text, "callback: %s", status.callbackRegistered ? "registered" : "none");
    if (status.mode >= 0 && static_cast<size_t>(status.mode) < kModeCount) {
        appendLine(&text, "mode: PANEL_MODE_%s", sModeTable[status.mode].name);
    } else {
        appendLine(&text, "mode: unset");
    }
    if (status.color >= 0 && static_cast<size_t>(status.color) < kColorCount) {
        appendLine(&text, "color: PANEL_COLOR_%s", sColorTable[status.color].name);
    } else {
        appendLine(&text, "color: unset");
    }
    for (size_t i = 0; i < kParamCount; ++i) {
        const ParamNode& node = sParamTable[i];
        appendLine(&text, "node %s: %s %s", nodeKey(node.path), node.path,
                   node.supported ? "supported" : "unsupported");
    }
    appendLine(&text, "reports view: %llu",
               static_cast<unsigned long long>(status.reports[MSG_VIEW_VIDEO_STATE]));
    appendLine(&text, "reports texture: %llu",
               static_cast<unsigned long long>(status.reports[MSG_TEXTURE_VIDEO_STATE]));
    appendLine(&text, "reports single layer: %llu",
               static_cast<unsigned long long>(status.reports[MSG_SF_SINGLE_LAYER]));
    appendLine(&text, "conflicts: %llu", static_cast<unsigned long long>(status.conflicts));
    appendLine(&text, "unknown kinds: %llu", static_cast<unsigned long long>(status.unknownKinds));
    appendLine(&text, "failed node writes: %llu",
               static_cast<unsigned long long>(status.failedNodeWrites));
    return text;
}

// One dump at a time: a dump that finds another being written is refused at once rather than
// waiting for it, so that dumps hold at most one binder thread however many are asked for (a
// waiting dump would hold a thread too, up to its deadline, and the reports need the threads).
std::mutex& dumpLock() {
    static auto* lock = new std::mutex();  // never destroyed: binder threads may outlive exit
    return *lock;
}

// A dump refused because another is being written says so once, then at most once a second
// with the number refused since: callers that ask again and again do not flood the log.
void logBusyRefusal() {
    constexpr int64_t kIntervalMs = 1000;
    static std::atomic<int64_t> sLastLineMs{0};
    static std::atomic<unsigned> sRefusedSince{0};
    const unsigned refused = sRefusedSince.fetch_add(1) + 1;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                DumpWriter::Clock::now().time_since_epoch())
                                .count();
    int64_t last = sLastLineMs.load();
    if (last != 0 && now - last < kIntervalMs) return;
    if (!sLastLineMs.compare_exchange_strong(last, now)) return;  // another thread says it
    sRefusedSince.fetch_sub(refused);
    ALOGW("dump: refused: another dump is being written (%u refused since the last such line)",
          refused);
}

// What the platform's services ask of a caller before they dump.
bool callerMayDump() {
#if defined(__ANDROID_VNDK__)
    // A vendor process has no permission controller: the host's own uid and root only.
    const uid_t uid = android::IPCThreadState::self()->getCallingUid();
    return uid == getuid() || uid == 0;
#else
    return android::checkCallingPermission(String16("android.permission.DUMP"));
#endif
}

}  // namespace

PanelService::PanelService(PanelMode* mode) : mPanelMode(mode) {}

PanelService* PanelService::getInstance(PanelMode* mode) {
    // Held by sPanelService, which only this thread changes: the object outlives `held`.
    if (sp<PanelService> held = current(); held != nullptr) return held.get();

    // Held before the registration, and kept when the registration fails: panel control works
    // without the service.
    sp<PanelService> service = new PanelService(mode);
    {
        android::Mutex::Autolock lock(sInstanceLock);
        sPanelService = service;
    }
    // libbinder cannot be used in a forked child of a process that used it (it aborts there):
    // panel control goes on without the service.
    if (panelmode::client::forkedFromBinderUser()) {
        ALOGE("%s: not adding service (%s): this process was forked from one that used binder",
              __func__, kPanelServiceName);
        return service.get();
    }
    const android::status_t status = android::defaultServiceManager()->addService(
            String16(kPanelServiceName), service, false);
    if (status == android::NO_ERROR) {
        ALOGD("%s: service (%s) added successfully", __func__, kPanelServiceName);
    } else {
        ALOGE("%s: failed to add service (%s)", __func__, kPanelServiceName);
    }
    return service.get();
}

void PanelService::freeInstance() {
    sp<PanelService> service = current();
    if (service == nullptr) return;
    {
        android::Mutex::Autolock lock(service->mLock);
        service->mPanelMode = nullptr;
        // A call that read the link before it was cleared may still be inside the PanelMode,
        // even inside the host's callback; the PanelMode is deleted only once it has left.
        while (service->mForwarding != 0) service->mIdle.wait(service->mLock);
    }
    {
        android::Mutex::Autolock lock(sInstanceLock);
        sPanelService.clear();
    }
    // `service` goes last, outside the lock: the object may be destroyed right here.
}

sp<PanelService> PanelService::current() {
    android::Mutex::Autolock lock(sInstanceLock);
    return sPanelService;
}

template <typename Use>
bool PanelService::withPanelMode(Use&& use) {
    // Counts one forwarded call while it lives. The count comes back down however the call
    // leaves, also when the host's callback throws through it in a build with exceptions: a
    // count left up would keep freeInstance() waiting forever.
    class Forwarding {
    public:
        explicit Forwarding(PanelService* service) : mService(service) {}
        ~Forwarding() {
            android::Mutex::Autolock lock(mService->mLock);
            // Only freeInstance() waits, and only once it has unlinked the PanelMode.
            if (--mService->mForwarding == 0 && mService->mPanelMode == nullptr) {
                mService->mIdle.broadcast();
            }
        }
        Forwarding(const Forwarding&) = delete;
        Forwarding& operator=(const Forwarding&) = delete;

    private:
        PanelService* const mService;
    };

    PanelMode* mode;
    {
        android::Mutex::Autolock lock(mLock);
        mode = mPanelMode;
        if (mode == nullptr) return false;
        ++mForwarding;
    }
    Forwarding forwarding(this);
    // The lock is not held here, so the host's callback may report again on this thread.
    use(mode);
    return true;
}

void PanelService::setValue(int kind, int state) {
    if (withPanelMode([&](PanelMode* mode) { mode->msgHandler(kind, state); })) return;
    // Unlinked: a client that still holds this object reaches the host's current one, if any.
    // The current object is linked, or being unlinked, and then drops the report itself.
    sp<PanelService> next = current();
    if (next != nullptr && next != this)
        next->withPanelMode([&](PanelMode* mode) { mode->msgHandler(kind, state); });
}

status_t PanelService::dump(int fd, const android::Vector<String16>& /*args*/) {
    const auto deadline = DumpWriter::Clock::now() + kDumpDeadline;
    std::unique_lock<std::mutex> onlyDump(dumpLock(), std::try_to_lock);
    if (!onlyDump.owns_lock()) {
        logBusyRefusal();
        return -EBUSY;
    }
    DumpWriter writer(fd, deadline);
    if (!callerMayDump()) {
        const android::IPCThreadState* caller = android::IPCThreadState::self();
        const int pid = caller->getCallingPid();
        const unsigned uid = static_cast<unsigned>(caller->getCallingUid());
        char denial[160];
        const int length = snprintf(denial, sizeof(denial),
                                    "Permission Denial: can't dump %s from pid=%d, uid=%u\n",
                                    kPanelServiceName, pid, uid);
        ALOGE("%s: permission denial: pid %d uid %u may not dump %s", __func__, pid, uid,
              kPanelServiceName);
        const int err =
                writer.write(denial, std::min(static_cast<size_t>(length), sizeof(denial) - 1));
        if (err != 0) {
            ALOGE("%s: failed to write the denial to fd %d: %s", __func__, fd, strerror(-err));
        }
        return android::PERMISSION_DENIED;
    }
    PanelStatus status;
    auto read = [&](PanelMode* mode) { status = readPanelStatus(mode); };
    if (!withPanelMode(read)) {
        sp<PanelService> next = current();
        if (next == nullptr || next == this || !next->withPanelMode(read)) {
            status = readPanelStatus(nullptr);  // the flags and counters outlive every PanelMode
        }
    }
    const std::string text = formatStatus(status);
    const int err = writer.write(text.data(), text.size());
    if (err != 0) {
        ALOGE("%s: failed to write the state to fd %d: %s", __func__, fd, strerror(-err));
        return err;
    }
    return android::NO_ERROR;
}

}  // namespace panelmode
