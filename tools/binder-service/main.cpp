// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// binder-service: the device's `service` and `dumpsys` tools for the host binder layer.
//
//   binder-service list
//   binder-service check NAME
//   binder-service call [--raw] [--oneway] NAME CODE [TYPE [VALUE]]...
//   binder-service dump NAME [ARG]...
//
// Exit code: 0 on success, 1 when the service is absent or the call fails, 2 for bad arguments.

#define LOG_TAG "binder-service"

#include <binder/HostServiceDirectory.h>
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <unistd.h>
#include <utils/String16.h>
#include <utils/String8.h>
#include <utils/Vector.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <api/StatusText.h>

#include "CallArguments.h"

using android::IBinder;
using android::Parcel;
using android::sp;
using android::status_t;
using android::String16;
using android::String8;

namespace panelmode::tools {
namespace {

// The name of a status code, from the host binder layer's table; "unknown" when it has none.
const char* statusName(status_t status) {
    // Runs one command per process: main() takes the first word off the arguments, picks a handler
    // by that word and the number of words left, and returns the handler's result as the exit
    // code. The handlers that reach a service look it up by name through the default service
    // manager and treat a null binder as absent. A call goes through the most steps: the words are
    // parsed into a CallArguments, the service is asked for its descriptor unless --raw was given,
    // token and arguments are joined in one parcel, and the reply is printed as hex words.
    const char* name = android::binder_internal::statusName(status);
    return name != nullptr ? name : "unknown";
}

void printUsage(FILE* out) {
    fprintf(out,
            "usage: binder-service list\n"
            "       binder-service check NAME\n"
            "       binder-service call [--raw] [--oneway] NAME CODE [TYPE [VALUE]]...\n"
            "       binder-service dump NAME [ARG]...\n"
            "       binder-service --help | --version\n");
}

// Returns the exit code for bad arguments, so a caller can end with `return usage(...)`. An empty
// reason prints the usage text alone.
int usage(const std::string& why) {
    if (!why.empty()) fprintf(stderr, "binder-service: %s\n", why.c_str());
    printUsage(stderr);
    return 2;
}

int help() {
    // Help that was asked for goes to stdout and exits with 0, whereas usage() sends the same text
    // to stderr.
    printUsage(stdout);
    printf("\n"
           "list    every registered service, with the descriptor it answers\n"
           "check   whether NAME is registered\n"
           "call    sends transaction CODE to NAME, as the device's `service call`: the service's\n"
           "        interface token first (asked of the service itself), then the arguments:\n"
           "%s"
           "        --raw sends the arguments alone, without a token (for testing bad input);\n"
           "        --oneway sends the call one-way, without waiting for a reply.\n"
           "dump    prints the service's state, as the device's `dumpsys NAME [ARG]...`\n"
           "\n"
           "Services are sockets in $BINDER_SERVICE_DIR when it is set, else in\n"
           "$XDG_RUNTIME_DIR/binder when XDG_RUNTIME_DIR names a directory of yours, else in\n"
           "/tmp/binder-<euid> (here: %s). A directory that another user made or could\n"
           "replace is refused: then set BINDER_SERVICE_DIR to a directory of your own.\n"
           "The panel nodes of the library built with these tools are in\n"
           "%s.\n",
           callArgumentHelp(), android::host_binder::serviceDirectory().c_str(),
           PANELMODE_TOOL_SYSFS_DIR);
    return 0;
}

// The descriptor a binder answers to INTERFACE_TRANSACTION.
status_t descriptorOf(const sp<IBinder>& binder, std::string* descriptor) {
    // The request parcel stays empty: the transaction code alone asks the question.
    Parcel data, reply;
    status_t status = binder->transact(IBinder::INTERFACE_TRANSACTION, data, &reply);
    if (status != android::NO_ERROR) return status;
    // Reading starts at the parcel's current position, so it is set to the start before the string
    // is read.
    reply.setDataPosition(0);
    String16 text;
    status = reply.readString16(&text);
    // Written only on success; on failure the caller's string keeps what it held, which is why
    // list() can ignore the status.
    if (status == android::NO_ERROR) *descriptor = String8(text).string();
    return status;
}

// The reply as 32-bit words, the way the device's tool shows a parcel.
void printParcel(const Parcel& parcel) {
    const uint8_t* data = parcel.data();
    size_t size = parcel.dataSize();
    printf("Result: Parcel(");
    // Steps by four bytes and also covers a short tail: 6 bytes print as two words, the second
    // built from the last two bytes with its upper half zero.
    for (size_t offset = 0; offset < size; offset += 4) {
        uint32_t word = 0;
        for (size_t i = 0; i < 4 && offset + i < size; ++i) {
            // The first byte becomes the lowest one: bytes 01 02 00 00 print as 00000201.
            word |= static_cast<uint32_t>(data[offset + i]) << (8 * i);
        }
        printf("%s%08x", offset == 0 ? "" : " ", word);
    }
    // An empty reply skips the loop and comes out as "Result: Parcel(NULL)".
    printf(size == 0 ? "NULL)\n" : ")\n");
}

int list() {
    auto services = android::defaultServiceManager()->listServices();
    printf("Found %zu services:\n", services.size());
    for (size_t i = 0; i < services.size(); ++i) {
        // A service can go away between the listing and this lookup. It then keeps its line, with
        // empty brackets for the descriptor, as does one that fails to answer.
        sp<IBinder> binder = android::defaultServiceManager()->checkService(services[i]);
        std::string descriptor;
        if (binder != nullptr) descriptorOf(binder, &descriptor);
        printf("%zu\t%s: [%s]\n", i, String8(services[i]).string(), descriptor.c_str());
    }
    return 0;
}

int check(const std::string& name) {
    sp<IBinder> binder = android::defaultServiceManager()->checkService(String16(name.c_str()));
    printf("Service %s: %s\n", name.c_str(), binder != nullptr ? "found" : "not found");
    // The exit code carries the answer too, so a script can test it without reading the output.
    return binder != nullptr ? 0 : 1;
}

int call(const std::vector<std::string>& args) {
    CallArguments call;
    std::string error;
    // Arguments are checked in full before any service is contacted, so a typing mistake never
    // sends a partial call.
    if (!call.parse(args, &error)) return usage(error);

    sp<IBinder> binder =
            android::defaultServiceManager()->checkService(String16(call.name.c_str()));
    if (binder == nullptr) {
        printf("Service %s: not found\n", call.name.c_str());
        return 1;
    }
    Parcel data;
    // The token has to be first in the parcel, because a service that checks its interface reads
    // it ahead of the arguments. With --raw the descriptor is not even asked for, so a service
    // that cannot give one can still be called.
    if (!call.raw) {
        std::string descriptor;
        status_t status = descriptorOf(binder, &descriptor);
        if (status != android::NO_ERROR) {
            printf("Service %s: no interface descriptor: status %d (%s)\n", call.name.c_str(),
                   status, statusName(status));
            return 1;
        }
        data.writeInterfaceToken(String16(descriptor.c_str()));
    }
    // Appends the argument bytes as they are. This works because parse() writes only plain data;
    // binder objects would also need their positions recorded in the parcel.
    data.write(call.data.data(), call.data.dataSize());

    const uint32_t flags = call.oneway ? static_cast<uint32_t>(IBinder::FLAG_ONEWAY) : 0;
    Parcel reply;
    status_t status = binder->transact(call.code, data, &reply, flags);
    // Checked before the reply is looked at, so a failed call prints its status and no parcel.
    if (status != android::NO_ERROR) {
        printf("Result: status %d (%s)\n", status, statusName(status));
        return 1;
    }
    // A one-way call does not wait for the service, so success here means only that it was sent,
    // and there is no reply to print.
    if (call.oneway) {
        printf("Result: sent one-way\n");
    } else {
        printParcel(reply);
    }
    return 0;
}

int dump(const std::vector<std::string>& args) {
    // args[0] is the service name; main() calls this only with at least one argument.
    sp<IBinder> binder = android::defaultServiceManager()->checkService(String16(args[0].c_str()));
    if (binder == nullptr) {
        printf("Service %s: not found\n", args[0].c_str());
        return 1;
    }
    android::Vector<String16> dumpArgs;
    // Starts at 1, so the service gets only the words after its own name.
    for (size_t i = 1; i < args.size(); ++i) dumpArgs.add(String16(args[i].c_str()));
    // The dump is written to the descriptor directly, past stdio's buffer, so text still held
    // there must go out first to keep the order.
    fflush(stdout);
    status_t status = binder->dump(STDOUT_FILENO, dumpArgs);
    if (status != android::NO_ERROR) {
        printf("Error dumping service %s: status %d (%s)\n", args[0].c_str(), status,
               statusName(status));
        return 1;
    }
    return 0;
}

}  // namespace

}  // namespace panelmode::tools

int main(int argc, char** argv) {
    using namespace panelmode::tools;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage("");
    // Copied before the erase below, which removes the element and leaves the handlers only their
    // own arguments.
    const std::string command = args[0];
    args.erase(args.begin());
    if ((command == "--help" || command == "-h") && args.empty()) return help();
    if (command == "--version" && args.empty()) {
        printf("binder-service (libpanelmode) %s\n", PANELMODE_VERSION);
        return 0;
    }
    if (command == "list" && args.empty()) return list();
    if (command == "check" && args.size() == 1) return check(args[0]);
    // Passed on even with nothing after it, so that parse() can give the exact reason, "call needs
    // NAME and CODE", where the other commands get the bare usage text.
    if (command == "call") return call(args);
    if (command == "dump" && !args.empty()) return dump(args);
    // Reached by unknown commands and by known ones with the wrong number of words, such as
    // `check` with two names.
    return usage("");
}
