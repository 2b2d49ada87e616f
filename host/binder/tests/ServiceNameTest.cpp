// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

#include <android/log.h>
#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <binder/Binder.h>
#include <binder/IServiceManager.h>
#include <utils/String16.h>

#include "LogCapture.h"
#include "TempDir.h"
#include "servicemanager/ServiceName.h"

namespace {

using android::BAD_VALUE;
using android::BBinder;
using android::defaultServiceManager;
using android::String16;
using android::binder_internal::isValidServiceName;
using panelmode::test::LogCapture;
using panelmode::test::LogLine;
using panelmode::test::ScopedServiceDir;

struct NameCase {
    // A std::string rather than a C string, so that a name can hold a NUL byte.
    std::string name;
    bool valid;
};

TEST(ServiceNameTest, OnlySinglePathComponentsOfNameCharactersAreValid) {
    // The edges are in the table: 127 characters pass and 128 do not, and dots are fine inside a
    // name but not at its start. The NUL case passes its length, 5, because a plain literal would
    // end at "nul" and be valid.
    const NameCase cases[] = {
            {"panel_native", true},
            {"a", true},
            {"Vendor.display-2_x", true},
            {"a..b", true},
            {std::string(127, 'n'), true},
            {"", false},
            {".", false},
            {"..", false},
            {"../x", false},
            {".hidden", false},
            {"a/b", false},
            {"/abs", false},
            {"has space", false},
            {"tab\t", false},
            {std::string("nul\0x", 5), false},
            {"caf\xc3\xa9", false},
            {std::string(128, 'n'), false},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(isValidServiceName(c.name), c.valid) << "'" << c.name << "'";
    }
}

// Names the service manager refuses, with the reason it logs.
struct RefusedName {
    String16 name;
    // The name as the log shows it: bytes outside printable ASCII become \x escapes, and a long
    // name is cut to 160 characters followed by "...". So é, two bytes in UTF-8, prints as
    // \xc3\xa9.
    std::string printed;
    std::string reason;
};

TEST(ServiceNameTest, ManagerRefusesBadNamesWithoutTouchingTheDirectory) {
    // A directory of the test's own, so that its listing at the end shows whether any refused name
    // left an entry.
    ScopedServiceDir serviceDir;
    LogCapture& log = LogCapture::instance();
    const std::string characters =
            "the name holds a character other than letters, digits, '.', '_' and '-'";
    const RefusedName cases[] = {
            {String16("../x"), "../x", "the name starts with '.'"},
            {String16("a/b"), "a/b", characters},
            {String16(""), "", "the name is empty"},
            {String16(std::string(200, 'n').c_str()), std::string(160, 'n') + "...",
             "the name is longer than 127 characters"},
            {String16(u"caf\u00e9"), "caf\\xc3\\xa9", characters},
            {String16(u"nul\0x", 5), "nul\\x00x", characters},
    };
    for (const RefusedName& c : cases) {
        // Cleared for each case, so that the count of 3 below covers this name alone.
        log.clear();
        const LogLine refused{ANDROID_LOG_ERROR, "HostBinder",
                              "refusing service name '" + c.printed + "': " + c.reason};
        EXPECT_EQ(defaultServiceManager()->addService(c.name, new BBinder()), BAD_VALUE)
                << c.printed;
        EXPECT_EQ(defaultServiceManager()->checkService(c.name), nullptr) << c.printed;
        // Refused names give up at once, without waiting.
        EXPECT_EQ(defaultServiceManager()->getService(c.name), nullptr) << c.printed;
        // One line each from addService, checkService and getService.
        EXPECT_EQ(log.count(refused), 3u) << c.printed;
    }

    std::vector<std::string> entries;
    // unique_ptr does not call closedir on a null pointer, so a failed opendir just ends at the
    // assertion.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(serviceDir.path().c_str()), closedir);
    ASSERT_NE(dir, nullptr);
    while (const dirent* entry = readdir(dir.get())) entries.emplace_back(entry->d_name);
    EXPECT_EQ(entries.size(), 2u) << "only . and .. in the service directory";
}

TEST(ServiceNameTest, NameWhoseSocketPathIsTooLongIsRefused) {
    ScopedServiceDir serviceDir;
    LogCapture::instance().clear();
    // Valid as a name, but with the directory it does not fit in sockaddr_un's 108 bytes.
    const std::string name(108 - serviceDir.path().size(), 'n');
    // Makes sure that the path, not the name, is what gets refused. For a directory of 30 bytes
    // the name has 78, and the path 30 + 1 + 78 = 109.
    ASSERT_TRUE(isValidServiceName(name));
    EXPECT_EQ(defaultServiceManager()->addService(String16(name.c_str()), new BBinder()),
              BAD_VALUE);
    const LogLine refused{ANDROID_LOG_ERROR, "HostBinder",
                          "refusing service name '" + name + "': the socket path '" +
                                  serviceDir.path() + "/" + name + "' is longer than 107 bytes"};
    EXPECT_EQ(LogCapture::instance().count(refused), 1u);

    // The longest name that fits, again for 30 bytes of directory: 76 characters make a path of 30
    // + 1 + 76 = 107, and the terminator fills the 108th byte.
    const std::string fits(107 - serviceDir.path().size() - 1, 'n');
    EXPECT_EQ(defaultServiceManager()->addService(String16(fits.c_str()), new BBinder()),
              android::NO_ERROR);
}

}  // namespace
