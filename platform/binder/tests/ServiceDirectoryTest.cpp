// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

#include <android/log.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <binder/Binder.h>
#include <binder/IServiceManager.h>
#include <utils/String16.h>

#include "LogCapture.h"
#include "TempDir.h"
#include "UniqueFd.h"

namespace {

using android::BBinder;
using android::defaultServiceManager;
using android::NO_ERROR;
using android::PERMISSION_DENIED;
using android::String16;
using panelmode::test::LogCapture;
using panelmode::test::LogLine;
using panelmode::test::TempDir;

// Points BINDER_SERVICE_DIR at `path` for the test.
class ServiceDirectoryTest : public ::testing::Test {
protected:
    // The capture is one instance shared by the tests, so it is emptied for the exact line counts
    // below.
    void SetUp() override { LogCapture::instance().clear(); }
    void TearDown() override { unsetenv("BINDER_SERVICE_DIR"); }

    // The final 1 replaces an earlier value, which the loop over the unsafe cases needs as it
    // moves from path to path.
    void use(const std::string& path) { setenv("BINDER_SERVICE_DIR", path.c_str(), 1); }

    TempDir mBase{"binder-dir-test"};
};

TEST_F(ServiceDirectoryTest, MissingDirectoryIsCreatedPrivate) {
    const std::string path = mBase.path() + "/services";
    use(path);
    // With an inherited mask of 077, a directory made with mode 0777 would still come out as 0700
    // and the mode check below would prove nothing.
    const mode_t oldMask = umask(0);
    EXPECT_EQ(defaultServiceManager()->addService(String16("svc"), new BBinder()), NO_ERROR);
    // The mask belongs to the whole process. It is restored before the first ASSERT, which could
    // leave the test early.
    umask(oldMask);
    struct stat st;
    // lstat() does not follow links, so a symbolic link to a directory would fail the S_ISDIR
    // check.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // 07777 drops the file type but keeps the set-id and sticky bits, so those must be clear too.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_NE(defaultServiceManager()->checkService(String16("svc")), nullptr);
}

// A directory made unsafe by `prepare`, and the reason logged for refusing it.
struct UnsafeCase {
    const char* name;
    // Returns false if the setup itself failed. `base` is for a case that needs a second entry
    // beside `path`.
    std::function<bool(const std::string& path, const std::string& base)> prepare;
    std::string reason;
};

TEST_F(ServiceDirectoryTest, UnsafeDirectoriesAreRefused) {
    const UnsafeCase cases[] = {
            {"world writable",
             [](const std::string& p, const std::string&) {
                 // mkdir() filters its mode through the umask and chmod() does not: under 022,
                 // mkdir() with 0777 would give 0755, which nobody but the owner can write.
                 return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 0777) == 0;
             },
             "writable by group or others (mode 0777)"},
            {"group writable",
             [](const std::string& p, const std::string&) {
                 return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 0720) == 0;
             },
             "writable by group or others (mode 0720)"},
            {"symbolic link",
             [](const std::string& p, const std::string& base) {
                 // The target is a private directory that would pass by itself, which leaves the
                 // link as the only reason to refuse.
                 const std::string target = base + "/target";
                 return mkdir(target.c_str(), 0700) == 0 && symlink(target.c_str(), p.c_str()) == 0;
             },
             "it is a symbolic link"},
            {"regular file",
             [](const std::string& p, const std::string&) {
                 // The descriptor closes when the lambda returns; the empty file stays.
                 android::binder_internal::UniqueFd fd(
                         open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
                 return fd.ok();
             },
             "not a directory"},
    };
    for (const UnsafeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name is also its file name, so each case has a path, and thus a log line, of
        // its own.
        const std::string path = mBase.path() + "/" + c.name;
        ASSERT_TRUE(c.prepare(path, mBase.path()));
        use(path);
        const LogLine refused{ANDROID_LOG_ERROR, "HostBinder",
                              "refusing service directory '" + path + "': " + c.reason};
        EXPECT_EQ(defaultServiceManager()->addService(String16("svc"), new BBinder()),
                  PERMISSION_DENIED);
        EXPECT_EQ(LogCapture::instance().count(refused), 1u);
        EXPECT_EQ(defaultServiceManager()->checkService(String16("svc")), nullptr);
        EXPECT_EQ(defaultServiceManager()->listServices().size(), 0u);
        // The count is cumulative: one refusal each from addService(), checkService() and
        // listServices().
        EXPECT_EQ(LogCapture::instance().count(refused), 3u);
    }
}

TEST_F(ServiceDirectoryTest, DirectoryOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a directory to another user";
    const std::string path = mBase.path() + "/theirs";
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    // chown() takes bare numbers, so no account with this id has to exist. Mode 0700 leaves the
    // owner as the only thing wrong.
    ASSERT_EQ(chown(path.c_str(), 12345, 12345), 0);
    use(path);
    EXPECT_EQ(defaultServiceManager()->addService(String16("svc"), new BBinder()),
              PERMISSION_DENIED);
    EXPECT_EQ(defaultServiceManager()->checkService(String16("svc")), nullptr);
    const LogLine refused{
            ANDROID_LOG_ERROR, "HostBinder",
            "refusing service directory '" + path + "': owned by uid 12345, not by uid 0"};
    // One line from addService() and one from checkService().
    EXPECT_EQ(LogCapture::instance().count(refused), 2u);
}

}  // namespace
