// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "binder-service"

#include "CallArguments.h"

#include <utils/String16.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace panelmode::tools {

namespace {

// Turns the words after `call` into a service name, a transaction code, two flags and a parcel of
// typed arguments. parse() walks the words once with a single index: leading options, then NAME
// and CODE, then type and value pairs written to the parcel in the order given. The two number
// helpers accept a word only if the whole of it converts, so "12x" is refused, and they reject
// empty text up front because the C conversions would read it as 0.
std::optional<long long> parseInteger(const std::string& text, long long min, long long max) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long long value = strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value < min || value > max) return std::nullopt;
    return value;
}

std::optional<double> parseReal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    double value = strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return value;
}

}  // namespace

const char* callArgumentHelp() {
    return "  i32 N        a 32-bit integer (decimal, 0x hex or 0 octal)\n"
           "  i64 N        a 64-bit integer\n"
           "  f N          a float\n"
           "  d N          a double\n"
           "  s16 STR      a UTF-16 string\n"
           "  null         a null object reference (the int32 0: the host binder layer\n"
           "               carries no binder objects in parcels)\n"
           "  token DESC   an interface token (with --raw only: a hand-made, possibly wrong one)\n";
}

// Stops at the first bad word, so after a false return the fields and the parcel may be partly
// filled and should be dropped.
bool CallArguments::parse(const std::vector<std::string>& args, std::string* error) {
    size_t i = 0;
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        if (args[i] == "--raw") {
            raw = true;
        } else if (args[i] == "--oneway") {
            oneway = true;
        } else {
            *error = "unknown option " + args[i];
            return false;
        }
    }
    // i never passes args.size(), so this unsigned subtraction cannot wrap.
    if (args.size() - i < 2) {
        *error = "call needs NAME and CODE";
        return false;
    }
    name = args[i++];
    // 0xffffffff is accepted as a code, while -1 falls below the minimum and is refused.
    auto parsedCode = parseInteger(args[i++], 0, UINT32_MAX);
    if (!parsedCode) {
        *error = "CODE must be an unsigned 32-bit integer, not '" + args[i - 1] + "'";
        return false;
    }
    code = static_cast<uint32_t>(*parsedCode);

    while (i < args.size()) {
        const std::string type = args[i++];
        // Looked for only where a type is expected, so `s16 --oneway` sends that text as a string.
        if (type == "--oneway") {
            oneway = true;
            continue;
        }
        // Has to come before the check for a missing value, since this type takes none and may be
        // the last word.
        if (type == "null") {
            data.writeInt32(0);
            continue;
        }
        if (i >= args.size()) {
            *error = "argument type '" + type + "' needs a value";
            return false;
        }
        const std::string value = args[i++];
        bool ok = true;
        if (type == "i32") {
            // The range is signed: 0xffffffff is 4294967295, above INT32_MAX, and is refused; -1
            // gives the same bits.
            auto n = parseInteger(value, INT32_MIN, INT32_MAX);
            ok = n.has_value() && data.writeInt32(static_cast<int32_t>(*n)) == android::NO_ERROR;
        } else if (type == "i64") {
            auto n = parseInteger(value, LLONG_MIN, LLONG_MAX);
            ok = n.has_value() && data.writeInt64(static_cast<int64_t>(*n)) == android::NO_ERROR;
        } else if (type == "f" || type == "d") {
            // A float travels as its 4 bytes and a double as its 8, as Parcel::writeFloat and
            // writeDouble put them.
            auto real = parseReal(value);
            if (real && type == "f") {
                float f = static_cast<float>(*real);
                int32_t bits;
                memcpy(&bits, &f, sizeof(bits));
                // Narrowing can overflow: 1e39 is finite as a double but infinite as a float, so
                // it is refused, while a typed "inf" is infinite in both and passes.
                ok = (std::isinf(f) == std::isinf(*real)) &&
                     data.writeInt32(bits) == android::NO_ERROR;
            } else if (real) {
                int64_t bits;
                memcpy(&bits, &*real, sizeof(bits));
                ok = data.writeInt64(bits) == android::NO_ERROR;
            } else {
                ok = false;
            }
        } else if (type == "s16") {
            // Goes through c_str(), so the text is read as UTF-8 and converted to UTF-16.
            ok = data.writeString16(android::String16(value.c_str())) == android::NO_ERROR;
        } else if (type == "token" && raw) {
            ok = data.writeInterfaceToken(android::String16(value.c_str())) == android::NO_ERROR;
        } else {
            *error = type == "token" ? "a hand-made token needs --raw"
                                     : "unknown argument type '" + type + "'";
            return false;
        }
        if (!ok) {
            *error = "bad " + type + " value '" + value + "'";
            return false;
        }
    }
    return true;
}

}  // namespace panelmode::tools
