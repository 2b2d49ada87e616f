#pragma once

#include <string>

namespace panelmode::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "panelmode-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

// A private service directory for the binder layer, exported as BINDER_SERVICE_DIR to this
// process and the children it starts; the previous value comes back on destruction.
class ScopedServiceDir {
public:
    ScopedServiceDir();
    ~ScopedServiceDir();
    ScopedServiceDir(const ScopedServiceDir&) = delete;
    ScopedServiceDir& operator=(const ScopedServiceDir&) = delete;

    const std::string& path() const { return mDir.path(); }

private:
    TempDir mDir;
    bool mHadPrevious = false;
    std::string mPrevious;
};

// Removes `path` and everything below it; true when nothing is left.
bool removeTree(const std::string& path);

}  // namespace panelmode::testing
