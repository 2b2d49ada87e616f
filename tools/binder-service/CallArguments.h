// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <binder/Parcel.h>

#include <string>
#include <vector>

namespace panelmode::tools {

// The arguments of `binder-service call`, written into a parcel the way the device's
// `service call` writes them.
struct CallArguments {
    bool raw = false;     // no interface token ahead of the arguments
    bool oneway = false;  // FLAG_ONEWAY
    std::string name;
    uint32_t code = 0;
    android::Parcel data;  // the arguments, without the token

    // Parses "[--raw] [--oneway] NAME CODE [TYPE [VALUE]]... [--oneway]". False, with a reason
    // in `error`, for anything it does not take.
    bool parse(const std::vector<std::string>& args, std::string* error);
};

// The argument types, one per line, for the usage text.
const char* callArgumentHelp();

}  // namespace panelmode::tools
