// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The service-name check, which stands between a name from a caller and a path in the service
// directory: the narrow and the UTF-16 forms, the log-safe rendering, and a real lookup in a
// private, empty service directory.

#include <fuzzer/FuzzedDataProvider.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <binder/IServiceManager.h>
#include <utils/String16.h>

#include "FuzzSupport.h"
#include "servicemanager/ServiceName.h"

using android::binder_internal::kMaxServiceNameLength;
using android::binder_internal::printableServiceName;
using android::binder_internal::serviceNameProblem;

namespace {

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// What an accepted name must be: one path component inside the directory, never '.', '..' or
// one of the layer's temporary entries.
void checkAccepted(const std::string& name) {
    FUZZ_CHECK(!name.empty() && name.size() <= kMaxServiceNameLength);
    FUZZ_CHECK(name[0] != '.');
    for (char c : name) FUZZ_CHECK(isNameCharacter(c));
}

void checkPrintable(const std::string& printed) {
    // 160 characters, the last escape that crossed that mark, and "...".
    FUZZ_CHECK(printed.size() <= 160 + 4 + 3);
    for (char c : printed) FUZZ_CHECK(c >= 0x20 && c < 0x7f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    panelmode::fuzz::discardLogLines();
    panelmode::fuzz::usePrivateServiceDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string name = provider.ConsumeRandomLengthString(2 * kMaxServiceNameLength);
    const bool accepted = serviceNameProblem(name) == nullptr;
    if (accepted) checkAccepted(name);
    checkPrintable(printableServiceName(name));

    // The same bytes as UTF-16 units: accepted exactly when the narrow form is.
    const android::String16 sameName(std::u16string(name.begin(), name.end()).c_str(), name.size());
    std::string checked;
    FUZZ_CHECK((serviceNameProblem(sameName, &checked) == nullptr) == accepted);
    if (accepted) FUZZ_CHECK(checked == name);

    // Any units at all, as a caller of the API may pass them.
    const std::vector<uint8_t> rest = provider.ConsumeRemainingBytes<uint8_t>();
    std::u16string units;
    for (size_t i = 0; i + 1 < rest.size(); i += 2) {
        units.push_back(static_cast<char16_t>(rest[i] | (rest[i + 1] << 8)));
    }
    const android::String16 wide(units.c_str(), units.size());
    std::string wideChecked;
    if (serviceNameProblem(wide, &wideChecked) == nullptr) {
        checkAccepted(wideChecked);
        FUZZ_CHECK(wideChecked.size() == units.size());
        for (size_t i = 0; i < units.size(); ++i) FUZZ_CHECK(units[i] == wideChecked[i]);
    }
    checkPrintable(printableServiceName(wide));

    // Nothing is registered in the private directory: every lookup finds nothing.
    FUZZ_CHECK(android::defaultServiceManager()->checkService(wide) == nullptr);
    return 0;
}
