#pragma once

#include <utils/Errors.h>

// The name of a status code of <utils/Errors.h>, or "unknown".
const char* statusName(android::status_t status);
