// binder-service: the device's `service` tool for the host binder layer.
//
//   binder-service list
//   binder-service check NAME
//   binder-service call NAME CODE [i32 N | s16 STR | token DESCRIPTOR]... [--oneway]
//
// Exit code: 0 on success, 1 when the service is absent or the call fails, 2 for bad arguments.

#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <utils/String16.h>
#include <utils/String8.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <StatusText.h>

using android::IBinder;
using android::Parcel;
using android::sp;
using android::status_t;
using android::String16;
using android::String8;

namespace {

int usage() {
    fprintf(stderr,
            "usage: binder-service list\n"
            "       binder-service check NAME\n"
            "       binder-service call NAME CODE [i32 N | s16 STR | token DESCRIPTOR]... "
            "[--oneway]\n");
    return 2;
}

std::optional<long long> parseInteger(const char* text, long long min, long long max) {
    errno = 0;
    char* end = nullptr;
    long long value = strtoll(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// The descriptor a binder answers to INTERFACE_TRANSACTION, or empty.
std::string descriptorOf(const sp<IBinder>& binder) {
    Parcel data, reply;
    if (binder->transact(IBinder::INTERFACE_TRANSACTION, data, &reply) != android::NO_ERROR) {
        return {};
    }
    reply.setDataPosition(0);
    return String8(reply.readString16()).string();
}

// The reply as 32-bit words, the way the device's tool shows a parcel.
void printParcel(const Parcel& parcel) {
    const uint8_t* data = parcel.data();
    size_t size = parcel.dataSize();
    printf("Result: Parcel(");
    for (size_t offset = 0; offset < size; offset += 4) {
        uint32_t word = 0;
        for (size_t i = 0; i < 4 && offset + i < size; ++i) {
            word |= static_cast<uint32_t>(data[offset + i]) << (8 * i);
        }
        printf("%s%08x", offset == 0 ? "" : " ", word);
    }
    printf(size == 0 ? "NULL)\n" : ")\n");
}

int list() {
    auto services = android::defaultServiceManager()->listServices();
    printf("Found %zu services:\n", services.size());
    for (size_t i = 0; i < services.size(); ++i) {
        sp<IBinder> binder = android::defaultServiceManager()->checkService(services[i]);
        std::string descriptor = binder != nullptr ? descriptorOf(binder) : "";
        printf("%zu\t%s: [%s]\n", i, String8(services[i]).string(), descriptor.c_str());
    }
    return 0;
}

int check(const char* name) {
    sp<IBinder> binder = android::defaultServiceManager()->checkService(String16(name));
    printf("Service %s: %s\n", name, binder != nullptr ? "found" : "not found");
    return binder != nullptr ? 0 : 1;
}

int call(const std::vector<std::string>& args) {
    // args: NAME CODE [TYPE VALUE]... [--oneway]
    auto code = parseInteger(args[1].c_str(), 0, UINT32_MAX);
    if (!code) return usage();
    Parcel data;
    uint32_t flags = 0;
    for (size_t i = 2; i < args.size();) {
        const std::string& type = args[i];
        if (type == "--oneway") {
            flags |= IBinder::FLAG_ONEWAY;
            ++i;
            continue;
        }
        if (i + 1 >= args.size()) return usage();
        const std::string& value = args[i + 1];
        if (type == "i32") {
            auto n = parseInteger(value.c_str(), INT32_MIN, INT32_MAX);
            if (!n) return usage();
            data.writeInt32(static_cast<int32_t>(*n));
        } else if (type == "s16") {
            data.writeString16(String16(value.c_str()));
        } else if (type == "token") {
            data.writeInterfaceToken(String16(value.c_str()));
        } else {
            return usage();
        }
        i += 2;
    }

    sp<IBinder> binder = android::defaultServiceManager()->checkService(String16(args[0].c_str()));
    if (binder == nullptr) {
        printf("Service %s: not found\n", args[0].c_str());
        return 1;
    }
    Parcel reply;
    status_t status = binder->transact(static_cast<uint32_t>(*code), data, &reply, flags);
    if (status != android::NO_ERROR) {
        const char* name = android::binder_internal::statusName(status);
        printf("Result: status %d (%s)\n", status, name != nullptr ? name : "unknown");
        return 1;
    }
    if (flags & IBinder::FLAG_ONEWAY) {
        printf("Result: sent one-way\n");
    } else {
        printParcel(reply);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    const std::string command = args[0];
    args.erase(args.begin());
    if (command == "list" && args.empty()) return list();
    if (command == "check" && args.size() == 1) return check(args[0].c_str());
    if (command == "call" && args.size() >= 2) return call(args);
    return usage();
}
