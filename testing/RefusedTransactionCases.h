// Copyright (C) 2027 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>

#include <ostream>

#include <utils/Errors.h>

#include <panelmode/IPanelService.h>

namespace panelmode::test {

// A transaction that the stub refuses, sent two-way so that its status shows: the cases of the
// platform suites, which send them over RPC and over the kernel's driver.
struct RefusedCase {
    const char* name;
    uint32_t code;
    bool token;                // the interface token first
    const char* interface;     // the token's descriptor
    int integers;              // how many int32 follow
    android::status_t status;  // what the host answers
    bool truncatedLine;        // the host logs a truncated transaction (else a foreign token, or
                               // nothing for an unknown code)
};

inline void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

inline constexpr char kOwnInterface[] = "android.display.IPanelModeService";

inline constexpr RefusedCase kRefusedCases[] = {
        {"ForeignToken", IPanelService::SET_VALUE, true, "android.display.IOtherService", 2,
         android::PERMISSION_DENIED, false},
        {"MissingToken", IPanelService::SET_VALUE, false, "", 2, android::PERMISSION_DENIED, false},
        {"TokenOnly", IPanelService::SET_VALUE, true, kOwnInterface, 0, android::BAD_VALUE, true},
        {"OneIntegerOfTwo", IPanelService::SET_VALUE, true, kOwnInterface, 1, android::BAD_VALUE,
         true},
        {"UnknownCode", IPanelService::SET_VALUE + 1, true, kOwnInterface, 2,
         android::UNKNOWN_TRANSACTION, false},
};

}  // namespace panelmode::test
