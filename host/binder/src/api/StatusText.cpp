// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "api/StatusText.h"

namespace android::binder_internal {

// Maps status codes to text with a plain switch that returns string literals, so a lookup
// allocates nothing and the pointer stays valid for the life of the process. statusText() builds
// on statusName() and adds the numeric fallback, so a code added to the switch shows up in both.
const char* statusName(status_t status) {
    switch (status) {
        // OK has this same value, 0, so a separate case for it would not compile.
        case NO_ERROR:
            return "NO_ERROR";
        case UNKNOWN_ERROR:
            return "UNKNOWN_ERROR";
        case NO_MEMORY:
            return "NO_MEMORY";
        case INVALID_OPERATION:
            return "INVALID_OPERATION";
        case BAD_VALUE:
            return "BAD_VALUE";
        case BAD_TYPE:
            return "BAD_TYPE";
        case NAME_NOT_FOUND:
            return "NAME_NOT_FOUND";
        case PERMISSION_DENIED:
            return "PERMISSION_DENIED";
        case NO_INIT:
            return "NO_INIT";
        case ALREADY_EXISTS:
            return "ALREADY_EXISTS";
        case DEAD_OBJECT:
            return "DEAD_OBJECT";
        case FAILED_TRANSACTION:
            return "FAILED_TRANSACTION";
        case BAD_INDEX:
            return "BAD_INDEX";
        case NOT_ENOUGH_DATA:
            return "NOT_ENOUGH_DATA";
        case WOULD_BLOCK:
            return "WOULD_BLOCK";
        case TIMED_OUT:
            return "TIMED_OUT";
        case UNKNOWN_TRANSACTION:
            return "UNKNOWN_TRANSACTION";
        case FDS_NOT_ALLOWED:
            return "FDS_NOT_ALLOWED";
        case UNEXPECTED_NULL:
            return "UNEXPECTED_NULL";
        // A negative errno without a case above, such as -EMFILE, ends here.
        default:
            return nullptr;
    }
}

std::string statusText(status_t status) {
    const char* name = statusName(status);
    // The null test must come first, as a std::string cannot be built from null. On Linux -EMFILE
    // gives "status -24".
    return name != nullptr ? name : "status " + std::to_string(status);
}

}  // namespace android::binder_internal
