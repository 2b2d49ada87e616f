// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

#include <android/log.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <android-base/unique_fd.h>
#include <binder/Binder.h>
#include <binder/IServiceManager.h>
#include <utils/String16.h>

#include "LogCapture.h"
#include "TempDir.h"
#include "servicemanager/ServiceDirectory.h"

namespace {

using android::BBinder;
using android::defaultServiceManager;
using android::NO_ERROR;
using android::PERMISSION_DENIED;
using android::String16;
using android::binder_internal::serviceDirectoryPath;
using panelmode::test::LogCapture;
using panelmode::test::LogLine;
using panelmode::test::TempDir;

// Points BINDER_SERVICE_DIR at `path` for the test.
class ServiceDirectoryTest : public ::testing::Test {
protected:
    // LogCapture is reached through a shared instance, so it is cleared here to let each test
    // count from zero. XDG_RUNTIME_DIR is removed as well, so that a value inherited from the
    // caller's environment cannot take part in choosing the directory.
    void SetUp() override {
        LogCapture::instance().clear();
        unsetenv("XDG_RUNTIME_DIR");
    }
    // The environment belongs to the whole process: a value left set here would still be there for
    // the next test that runs in it.
    void TearDown() override {
        unsetenv("BINDER_SERVICE_DIR");
        unsetenv("XDG_RUNTIME_DIR");
    }

    // The last argument makes setenv replace an existing value. The tests that loop over cases
    // depend on that, and on the manager picking up the new path at its next call.
    void use(const std::string& path) { setenv("BINDER_SERVICE_DIR", path.c_str(), 1); }

    TempDir mBase{"binder-dir-test"};
};

TEST_F(ServiceDirectoryTest, MissingDirectoryIsCreatedPrivate) {
    const std::string path = mBase.path() + "/services";
    use(path);
    // With an empty umask nothing strips permission bits from a new directory, so the 0700 checked
    // below has to come from the layer itself. The former mask is put back right after the call,
    // since it too is process-wide.
    const mode_t oldMask = umask(0);
    EXPECT_EQ(defaultServiceManager()->addService(String16("svc"), new BBinder()), NO_ERROR);
    umask(oldMask);
    struct stat st;
    // lstat does not follow links, so a symbolic link to a directory would fail the S_ISDIR check.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 07777 keeps the set-id and sticky bits along with the nine permission bits, so a
    // directory of mode 01700 would fail too.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_NE(defaultServiceManager()->checkService(String16("svc")), nullptr);
}

// A directory made unsafe by `prepare`, and the reason logged for refusing it.
struct UnsafeCase {
    const char* name;
    // Returns false when the setup itself failed, which ends the test before the manager is asked.
    // `path` does not exist yet when it is called; `base` is the directory around it, for anything
    // else the case needs.
    std::function<bool(const std::string& path, const std::string& base)> prepare;
    // The end of the log line, after the quoted path and a colon.
    std::string reason;
};

TEST_F(ServiceDirectoryTest, UnsafeDirectoriesAreRefused) {
    const UnsafeCase cases[] = {
            {"world writable",
             [](const std::string& p, const std::string&) {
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
                 const std::string target = base + "/target";
                 return mkdir(target.c_str(), 0700) == 0 && symlink(target.c_str(), p.c_str()) == 0;
             },
             "it is a symbolic link"},
            {"regular file",
             [](const std::string& p, const std::string&) {
                 android::base::unique_fd fd(open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
                 return fd.ok();
             },
             "not a directory"},
    };
    for (const UnsafeCase& c : cases) {
        SCOPED_TRACE(c.name);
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
        EXPECT_EQ(LogCapture::instance().count(refused), 1u) << "said once while it lasts";
    }
}

TEST_F(ServiceDirectoryTest, DirectoryOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a directory to another user";
    const std::string path = mBase.path() + "/theirs";
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(chown(path.c_str(), 12345, 12345), 0);
    use(path);
    EXPECT_EQ(defaultServiceManager()->addService(String16("svc"), new BBinder()),
              PERMISSION_DENIED);
    EXPECT_EQ(defaultServiceManager()->checkService(String16("svc")), nullptr);
    const LogLine refused{
            ANDROID_LOG_ERROR, "HostBinder",
            "refusing service directory '" + path + "': owned by uid 12345, not by uid 0"};
    EXPECT_EQ(LogCapture::instance().count(refused), 1u) << "said once while it lasts";
}

LogLine refusal(const std::string& path, const std::string& reason) {
    return {ANDROID_LOG_ERROR, "HostBinder",
            "refusing service directory '" + path + "': " + reason};
}

// The directory `<parent>/services`, where `parent` has `mode`: another user may rename an entry
// of a directory that others may write, unless it has the sticky bit (as /tmp has).
struct ParentCase {
    const char* name;
    // The full mode, including the sticky bit as the leading octal digit.
    mode_t mode;
    bool refused;
};

TEST_F(ServiceDirectoryTest, ParentThatOthersCouldChangeIsRefused) {
    const ParentCase cases[] = {
            {"writable by others", 0777, true},
            {"writable by others, sticky", 01777, false},
            {"writable by its group", 0775, false},
            {"private", 0700, false},
    };
    for (const ParentCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string parent = mBase.path() + "/" + c.name;
        ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
        // chmod again sets the exact mode, whatever the umask took away from mkdir's.
        ASSERT_EQ(chmod(parent.c_str(), c.mode), 0);
        const std::string path = parent + "/services";
        use(path);
        LogCapture::instance().clear();
        // Four octal digits and the terminator fit: 0777 prints as "0777" and 01777 as "1777".
        char mode[8];
        snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(c.mode));
        // Built for the accepted parents too, where the count of 0 shows that this line was not
        // logged.
        const LogLine refused = refusal(path, "its parent '" + parent +
                                                      "' is writable by others without the "
                                                      "sticky bit (mode " +
                                                      mode + "), so another user could replace it");
        const android::status_t status =
                defaultServiceManager()->addService(String16("svc"), new BBinder());
        struct stat st;
        if (c.refused) {
            EXPECT_EQ(status, PERMISSION_DENIED);
            EXPECT_EQ(LogCapture::instance().count(refused), 1u);
            // lstat failing means that the entry does not exist: the parent is checked before the
            // directory is made. `st` is not read.
            EXPECT_NE(lstat(path.c_str(), &st), 0) << "made in a parent it refuses";
            EXPECT_EQ(defaultServiceManager()->checkService(String16("svc")), nullptr);
        } else {
            EXPECT_EQ(status, NO_ERROR);
            EXPECT_EQ(LogCapture::instance().count(refused), 0u);
            EXPECT_NE(defaultServiceManager()->checkService(String16("svc")), nullptr);
        }
    }
}

TEST_F(ServiceDirectoryTest, DefaultIsInTheUsersRuntimeDirectory) {
    unsetenv("BINDER_SERVICE_DIR");
    // The trailing slash must not be doubled: "<base>/" has to give "<base>/binder", not
    // "<base>//binder".
    setenv("XDG_RUNTIME_DIR", (mBase.path() + "/").c_str(), 1);
    const std::string path = mBase.path() + "/binder";
    EXPECT_EQ(serviceDirectoryPath(), path);

    EXPECT_EQ(defaultServiceManager()->addService(String16("svc"), new BBinder()), NO_ERROR);
    struct stat st;
    // A service shows up as a socket named after it inside the service directory, so this proves
    // that the default path is really used, beyond being returned by serviceDirectoryPath().
    ASSERT_EQ(lstat((path + "/svc").c_str(), &st), 0) << "the socket is not in " << path;
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_NE(defaultServiceManager()->checkService(String16("svc")), nullptr);
}

TEST_F(ServiceDirectoryTest, RuntimeDirectoryThatIsNotTheUsersIsNotUsed) {
    unsetenv("BINDER_SERVICE_DIR");
    // Built from the effective uid, the one that EffectiveUid changes further down.
    const std::string fallback = "/tmp/binder-" + std::to_string(geteuid());
    const std::string file = mBase.path() + "/file";
    // The temporary closes the descriptor at the end of the statement; only the file is needed, as
    // a runtime directory that is no directory.
    ASSERT_TRUE(android::base::unique_fd(open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600))
                        .ok());
    struct Case {
        const char* name;
        std::string value;
    };
    std::vector<Case> cases = {
            {"relative", "run/user"},
            {"missing", mBase.path() + "/missing"},
            {"not a directory", file},
            {"empty", ""},
    };
    // Giving a directory away needs root, so this case is added only then and the others run for
    // any user.
    if (geteuid() == 0) {
        const std::string theirs = mBase.path() + "/theirs";
        ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
        ASSERT_EQ(chown(theirs.c_str(), 12345, 12345), 0);
        cases.push_back({"another user's", theirs});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty case leaves the variable present with no text, which differs from the unset
        // variable tried after the loop.
        setenv("XDG_RUNTIME_DIR", c.value.c_str(), 1);
        EXPECT_EQ(serviceDirectoryPath(), fallback);
    }
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(serviceDirectoryPath(), fallback);
    // The value is a regular file, yet it comes back unchanged: choosing the path does not judge
    // what BINDER_SERVICE_DIR names. The runtime directory set next is a usable one, so only
    // precedence can decide.
    setenv("BINDER_SERVICE_DIR", file.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", mBase.path().c_str(), 1);
    EXPECT_EQ(serviceDirectoryPath(), file) << "BINDER_SERVICE_DIR comes first";
}

// This process as another user for a scope (the real and saved uid stay root, so that the
// effective one can come back).
class EffectiveUid {
public:
    // Must be entered with effective uid 0, since the destructor goes back to 0 and not to a
    // remembered uid.
    explicit EffectiveUid(uid_t uid) : mOk(seteuid(uid) == 0) {}
    ~EffectiveUid() {
        // After a failed switch the uid never changed, so there is nothing to undo.
        if (mOk) seteuid(0);
    }
    // A copy would switch back to root when it is destroyed, while the first object's scope still
    // runs.
    EffectiveUid(const EffectiveUid&) = delete;
    EffectiveUid& operator=(const EffectiveUid&) = delete;
    bool ok() const { return mOk; }

private:
    const bool mOk;
};

// Another user made the default directory of this one first (in /tmp anyone may): the layer
// must not use it, and the line says whose it is and how to choose another.
TEST_F(ServiceDirectoryTest, DefaultDirectoryMadeByAnotherUserIsRefusedWithTheWayOut) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as two other users";
    // Two users that no one else has: the default directory of the first is ours alone.
    const uid_t user = 2000000000u + static_cast<uid_t>(getpid());
    // With process id 1234 the two are 2000001234 and 2000001235, which fit in a 32-bit uid_t.
    const uid_t other = user + 1;
    const std::string path = "/tmp/binder-" + std::to_string(user);
    // Cleans up on every way out, including an ASSERT that returns early. It outlives the
    // EffectiveUid below, so rmdir runs as root again, which may remove another user's entry from
    // a sticky /tmp.
    struct Removed {
        std::string path;
        ~Removed() { rmdir(path.c_str()); }
    } removed{path};
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << strerror(errno);
    ASSERT_EQ(chown(path.c_str(), other, other), 0);

    unsetenv("BINDER_SERVICE_DIR");
    // Declared outside the block so that the result can be checked once the process is root again.
    android::status_t status;
    {
        // Covers just the calls that must see the other uid; a failed ASSERT inside returns
        // through its destructor.
        EffectiveUid as(user);
        ASSERT_TRUE(as.ok()) << strerror(errno);
        EXPECT_EQ(serviceDirectoryPath(), path);
        status = defaultServiceManager()->addService(String16("svc"), new BBinder());
    }
    EXPECT_EQ(status, PERMISSION_DENIED);
    // The reason goes on after the uids with advice, because this is the default directory. The
    // refusal of a directory named by BINDER_SERVICE_DIR, tested above, ends at the uid.
    EXPECT_EQ(LogCapture::instance().count(
                      refusal(path, "owned by uid " + std::to_string(other) + ", not by uid " +
                                            std::to_string(user) +
                                            "; another user made the default directory: set "
                                            "BINDER_SERVICE_DIR to a directory of your own")),
              1u);
}

}  // namespace
