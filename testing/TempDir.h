// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <optional>
#include <string>

namespace panelmode::test {

// A fresh directory under $TMPDIR (or /tmp), mode 0700, removed with everything in it on
// destruction. Its path is empty (and the reason is on standard error) when it cannot be made.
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

// The binder layer's service directory of this process for a scope: BINDER_SERVICE_DIR names
// it, for the service manager's operations in this process and for the children it starts;
// the previous value comes back on destruction. The layer reads the variable on the calling
// thread, during those operations.
class ScopedServiceDir {
public:
    // A private directory of its own, removed on destruction.
    ScopedServiceDir();
    // `dir`, which outlives the scope.
    explicit ScopedServiceDir(const std::string& dir);
    ~ScopedServiceDir();
    ScopedServiceDir(const ScopedServiceDir&) = delete;
    ScopedServiceDir& operator=(const ScopedServiceDir&) = delete;

    const std::string& path() const { return mPath; }

private:
    void enter();

    std::optional<TempDir> mOwned;
    std::string mPath;
    bool mHadPrevious = false;
    std::string mPrevious;
};

// Removes `path` and everything below it; true when nothing is left.
bool removeTree(const std::string& path);

// Makes the directory `path` and those above it that are missing (mode 0755); false with errno
// set when one cannot be made.
bool makeDirectories(const std::string& path);

}  // namespace panelmode::test
