#include "StatusNames.h"

const char* statusName(android::status_t status) {
    switch (status) {
        case android::NO_ERROR:
            return "NO_ERROR";
        case android::UNKNOWN_ERROR:
            return "UNKNOWN_ERROR";
        case android::NO_MEMORY:
            return "NO_MEMORY";
        case android::INVALID_OPERATION:
            return "INVALID_OPERATION";
        case android::BAD_VALUE:
            return "BAD_VALUE";
        case android::BAD_TYPE:
            return "BAD_TYPE";
        case android::NAME_NOT_FOUND:
            return "NAME_NOT_FOUND";
        case android::PERMISSION_DENIED:
            return "PERMISSION_DENIED";
        case android::NO_INIT:
            return "NO_INIT";
        case android::ALREADY_EXISTS:
            return "ALREADY_EXISTS";
        case android::DEAD_OBJECT:
            return "DEAD_OBJECT";
        case android::FAILED_TRANSACTION:
            return "FAILED_TRANSACTION";
        case android::BAD_INDEX:
            return "BAD_INDEX";
        case android::NOT_ENOUGH_DATA:
            return "NOT_ENOUGH_DATA";
        case android::WOULD_BLOCK:
            return "WOULD_BLOCK";
        case android::TIMED_OUT:
            return "TIMED_OUT";
        case android::UNKNOWN_TRANSACTION:
            return "UNKNOWN_TRANSACTION";
        default:
            return "unknown";
    }
}
