// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The processes of the AIDL wire tests, besides the e2e suite's "host" and "client":
// - "aidl-client": calls "panel_native" through the AIDL-generated BpPanelModeService;
// - "aidl-host": serves "panel_native" with an AIDL-generated BnPanelModeService;
// - "recorder": serves "panel_native" with a binder that prints every transaction it receives;
// - "both-proxies": makes each call through the generated proxy and through BpPanelService.
// Clients take commands on standard input, one per line, and answer "DONE <command>"; hosts
// print "READY" once registered and run until "quit" or the end of their input. Log lines are
// mirrored to standard error in the form of test::formatLogLine().

#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>

#include <android/display/BnPanelModeService.h>
#include <android/display/IPanelModeService.h>
#include <binder/Binder.h>
#include <binder/IBinder.h>
#include <binder/IInterface.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <binder/Status.h>
#include <utils/String16.h>
#include <utils/StrongPointer.h>

#include <panelmode/IPanelService.h>

#include "LogCapture.h"
#include "RoleIo.h"
#include "TestRoles.h"

namespace {

using panelmode::test::commandLoop;
using panelmode::test::say;

using android::BBinder;
using android::IBinder;
using android::Parcel;
using android::sp;
using android::status_t;
using android::String16;
using android::binder::Status;
using android::display::BnPanelModeService;
using android::display::IPanelModeService;

// Parses "<verb> <kind> <state>".
bool parseCall(const std::string& line, const std::string& verb, int32_t* kind, int32_t* state) {
    std::istringstream in(line);
    std::string word;
    return in >> word && word == verb && in >> *kind >> *state;
}

sp<IBinder> findPanelService() {
    return android::defaultServiceManager()->checkService(String16(panelmode::kPanelServiceName));
}

// Registers `service` as "panel_native", serves it and runs until told to quit.
int serve(const sp<IBinder>& service) {
    panelmode::test::LogCapture::instance().mirrorTo(STDERR_FILENO);
    status_t status = android::defaultServiceManager()->addService(
            String16(panelmode::kPanelServiceName), service);
    if (status != android::NO_ERROR) {
        say("ADD FAILED " + std::to_string(status));
        return 1;
    }
    android::ProcessState::self()->startThreadPool();
    say("READY");
    return commandLoop([](const std::string&) { return false; });
}

// The service implemented with the AIDL compiler's stub: prints each call it gets.
class AidlPanelService : public BnPanelModeService {
public:
    Status setValue(int32_t kind, int32_t state) override {
        say("SET_VALUE " + std::to_string(kind) + " " + std::to_string(state));
        return Status::ok();
    }
};

// A binder that prints every transaction it receives: code, flags and the data in hex.
class RecordingBinder : public BBinder {
protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* /*reply*/,
                        uint32_t flags) override {
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        for (size_t i = 0; i < data.dataSize(); ++i) {
            hex += kDigits[data.data()[i] >> 4];
            hex += kDigits[data.data()[i] & 0xf];
        }
        say("TX " + std::to_string(code) + " " + std::to_string(flags) + " " + hex);
        return android::NO_ERROR;
    }
};

}  // namespace

TEST_ROLE(aidl_client) {
    panelmode::test::LogCapture::instance().mirrorTo(STDERR_FILENO);
    sp<IPanelModeService> service = android::interface_cast<IPanelModeService>(findPanelService());
    if (service == nullptr) {
        say("NOT FOUND");
        return 1;
    }
    say("READY");
    return commandLoop([&](const std::string& line) {
        int32_t kind = 0;
        int32_t state = 0;
        if (!parseCall(line, "set", &kind, &state)) return false;
        say("STATUS " + std::string(service->setValue(kind, state).toString8().string()));
        return true;
    });
}

TEST_ROLE(aidl_host) {
    return serve(new AidlPanelService());
}

TEST_ROLE(recorder) {
    return serve(new RecordingBinder());
}

TEST_ROLE(both_proxies) {
    panelmode::test::LogCapture::instance().mirrorTo(STDERR_FILENO);
    sp<IBinder> binder = findPanelService();
    sp<IPanelModeService> generated = android::interface_cast<IPanelModeService>(binder);
    sp<panelmode::IPanelService> handWritten = panelmode::IPanelService::asInterface(binder);
    if (generated == nullptr || handWritten == nullptr) {
        say("NOT FOUND");
        return 1;
    }
    say("READY");
    return commandLoop([&](const std::string& line) {
        int32_t kind = 0;
        int32_t state = 0;
        if (!parseCall(line, "pair", &kind, &state)) return false;
        Status status = generated->setValue(kind, state);
        if (!status.isOk()) {
            say("STATUS " + std::string(status.toString8().string()));
            return false;
        }
        handWritten->setValue(kind, state);
        return true;
    });
}
