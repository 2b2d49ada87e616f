#pragma once

#include <string>

namespace panelmode::bench {

// A private directory for the binder layer's service sockets (mode 0700, under $TMPDIR or
// /tmp), removed with its contents on destruction.
class PrivateDir {
public:
    explicit PrivateDir(const char* prefix);
    ~PrivateDir();
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;

    const std::string& path() const { return mPath; }  // empty when it could not be made

private:
    std::string mPath;
};

// Points this process's BINDER_SERVICE_DIR at `dir` for the scope, so that the service
// manager's operations in it use that directory; the previous value comes back afterwards.
// The layer reads the variable on the calling thread only, during those operations.
class ScopedServiceDir {
public:
    explicit ScopedServiceDir(const std::string& dir);
    ~ScopedServiceDir();
    ScopedServiceDir(const ScopedServiceDir&) = delete;
    ScopedServiceDir& operator=(const ScopedServiceDir&) = delete;

private:
    bool mHadPrevious = false;
    std::string mPrevious;
};

}  // namespace panelmode::bench
