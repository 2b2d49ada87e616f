// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// BnPanelService::onTransact with fuzzed codes, flags and data, on the service object that
// PanelMode::getInstance() registers, called directly as a binder thread would call it. After
// each input the arbiter must still hold its invariants, observed through the host's callback:
// values alternate, a refused transaction changes nothing, and the view and texture flags are
// never both set.

#include <fuzzer/FuzzedDataProvider.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <utils/Errors.h>
#include <utils/String16.h>
#include <utils/StrongPointer.h>

#include <panelmode/IPanelService.h>
#include <panelmode/PanelMode.h>

#include "FuzzSupport.h"
#include "PanelService.h"

using android::IBinder;
using android::Parcel;
using android::sp;
using android::status_t;
using android::String16;
using panelmode::IPanelService;
using panelmode::PanelMode;

namespace {

PanelMode* sPanel = nullptr;
sp<IBinder> sService;

// Every value passed to the callback during the current input. Reports arrive only on the
// fuzzing thread (the transactions are direct calls), so no lock is needed.
std::vector<int> sCallbacks;

void recordCallback(int state) {
    sCallbacks.push_back(state);
}

// The combined video state, as the callback last heard it.
bool videoOn() {
    return !sCallbacks.empty() && sCallbacks.back() == 1;
}

void writeData(FuzzedDataProvider& provider, Parcel* data) {
    switch (provider.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
        case 1:
            data->writeInterfaceToken(IPanelService::descriptor);
            break;
        case 2: {
            const std::string descriptor = provider.ConsumeRandomLengthString(64);
            data->writeInterfaceToken(String16(descriptor.c_str(), descriptor.size()));
            break;
        }
        case 3: {
            const std::vector<uint8_t> raw =
                    provider.ConsumeBytes<uint8_t>(provider.ConsumeIntegralInRange<size_t>(0, 96));
            data->write(raw.data(), raw.size());
            break;
        }
        default:
            break;
    }
    const int values = provider.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < values; ++i) {
        data->writeInt32(provider.ConsumeBool() ? provider.ConsumeIntegralInRange<int32_t>(-1, 3)
                                                : provider.ConsumeIntegral<int32_t>());
    }
}

uint32_t pickCode(FuzzedDataProvider& provider) {
    switch (provider.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
            return IBinder::PING_TRANSACTION;
        case 1:
            return IBinder::INTERFACE_TRANSACTION;
        case 2:
            return provider.ConsumeIntegral<uint32_t>();
        default:
            return IPanelService::SET_VALUE;
    }
}

// Reads the view and texture flags through the arbiter's own behaviour. With single layer off
// the combined state is the view flag; with view off and single layer on it is the texture
// flag. The view report in between leaves the texture flag alone.
void checkFlagsNeverBothSet() {
    sPanel->msgHandler(panelmode::MSG_SF_SINGLE_LAYER, 0);
    const bool view = videoOn();
    sPanel->msgHandler(panelmode::MSG_VIEW_VIDEO_STATE, 0);
    sPanel->msgHandler(panelmode::MSG_SF_SINGLE_LAYER, 1);
    const bool texture = videoOn();
    FUZZ_CHECK(!(view && texture));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    panelmode::fuzz::discardLogLines();
#if !defined(__ANDROID__)
    // A private service directory: no other process ever finds this registration.
    panelmode::fuzz::usePrivateServiceDir();
#endif
    sPanel = PanelMode::getInstance();
    sPanel->registerVideoCallback(recordCallback);
    sService =
            android::defaultServiceManager()->checkService(String16(panelmode::kPanelServiceName));
    // A device may refuse the registration to a fuzzer; the object is the same.
    if (sService == nullptr) sService = panelmode::PanelService::current();
    FUZZ_CHECK(sService != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every input starts from all flags off, whatever the previous one left.
    sPanel->msgHandler(panelmode::MSG_VIEW_VIDEO_STATE, 0);
    sPanel->msgHandler(panelmode::MSG_TEXTURE_VIDEO_STATE, 0);
    sPanel->msgHandler(panelmode::MSG_SF_SINGLE_LAYER, 0);
    sCallbacks.clear();

    FuzzedDataProvider provider(data, size);
    for (int i = 0; i < 64 && provider.remaining_bytes() > 0; ++i) {
        const uint32_t code = pickCode(provider);
        const uint32_t flags = provider.ConsumeBool() ? IBinder::FLAG_ONEWAY
                                                      : provider.ConsumeIntegral<uint32_t>();
        Parcel parcel;
        writeData(provider, &parcel);
        Parcel reply;
        const size_t before = sCallbacks.size();
        const status_t status =
                sService->transact(code, parcel, provider.ConsumeBool() ? &reply : nullptr, flags);

        FUZZ_CHECK(sCallbacks.size() <= before + 1);  // one report, at most one change
        if (code == IPanelService::SET_VALUE) {
            FUZZ_CHECK(status == android::NO_ERROR || status == android::PERMISSION_DENIED ||
                       status == android::BAD_VALUE);
            if (status != android::NO_ERROR) FUZZ_CHECK(sCallbacks.size() == before);
        } else if (code == IBinder::DUMP_TRANSACTION) {
            // The binder answers the dump itself (a descriptor and arguments): never a report.
            FUZZ_CHECK(sCallbacks.size() == before);
        } else if (code != IBinder::INTERFACE_TRANSACTION && code != IBinder::PING_TRANSACTION) {
            FUZZ_CHECK(status == android::UNKNOWN_TRANSACTION);
            FUZZ_CHECK(sCallbacks.size() == before);
        }
    }
    // The callback heard 1, 0, 1, ... from the off state: each value differs from the one before.
    for (size_t i = 0; i < sCallbacks.size(); ++i) {
        FUZZ_CHECK(sCallbacks[i] == (i % 2 == 0 ? 1 : 0));
    }
    checkFlagsNeverBothSet();
    return 0;
}
