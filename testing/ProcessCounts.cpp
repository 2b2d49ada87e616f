// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#include "ProcessCounts.h"

#include <dirent.h>

#include <fstream>
#include <memory>
#include <string>

namespace panelmode::test {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// The entries of `path` other than "." and "..", and whether the directory could be read.
size_t countEntries(const char* path, bool* opened) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(path));
    *opened = dir != nullptr;
    if (dir == nullptr) return 0;
    size_t count = 0;
    while (const dirent* entry = readdir(dir.get())) {
        if (entry->d_name[0] != '.') ++count;
    }
    return count;
}

}  // namespace

size_t countOpenFds() {
    bool opened = false;
    const size_t entries = countEntries("/proc/self/fd", &opened);
    // The directory stream holds one descriptor while it is read.
    return opened ? entries - 1 : 0;
}

size_t countThreads() {
    bool opened = false;
    return countEntries("/proc/self/task", &opened);
}

bool threadNamed(const char* name) {
    std::unique_ptr<DIR, DirCloser> tasks(opendir("/proc/self/task"));
    if (tasks == nullptr) return false;
    while (const dirent* task = readdir(tasks.get())) {
        if (task->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
        std::string taskName;
        std::getline(comm, taskName);
        if (taskName == name) return true;
    }
    return false;
}

}  // namespace panelmode::test
