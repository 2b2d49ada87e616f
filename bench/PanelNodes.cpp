// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelBench"

#include "PanelNodes.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <TempDir.h>

#ifndef PANELMODE_SYSFS_DIR
#error "the benchmarks need the compiled-in PANELMODE_SYSFS_DIR"
#endif

namespace panelmode::bench {

namespace {

// nodePath() indexes this array straight with a paramId_t, so the order must follow the enum's
// values; an id past the last entry would read outside it.
const char* const kNodeNames[] = {"hbm", "cabc_mode", "acl_mode", "color_profile"};

constexpr long kTmpfsMagic = 0x01021994;
constexpr long kExt4Magic = 0xEF53;

// A node that cannot be opened reads as an empty string. As no mode text is empty, nodesHoldMode()
// is then false without a separate error path.
std::string readNode(paramId_t id) {
    std::ifstream in(nodePath(id), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

std::string nodePath(paramId_t id) {
    return std::string(PANELMODE_SYSFS_DIR) + "/" + kNodeNames[id];
}

bool makeModeNodes() {
    if (!test::makeDirectories(PANELMODE_SYSFS_DIR)) {
        fprintf(stderr, "cannot make %s: %s\n", PANELMODE_SYSFS_DIR, strerror(errno));
        return false;
    }
    // O_TRUNC empties nodes left by an earlier run, so old text cannot pass nodesHoldMode(). The
    // first failure ends the loop and leaves the nodes made before it.
    for (const paramId_t id : {PARAM_HBM, PARAM_CABC, PARAM_ACL}) {
        const std::string path = nodePath(id);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            fprintf(stderr, "cannot make %s: %s\n", path.c_str(), strerror(errno));
            return false;
        }
        close(fd);
    }
    return true;
}

void removeModeNodes() {
    for (const paramId_t id : {PARAM_HBM, PARAM_CABC, PARAM_ACL}) unlink(nodePath(id).c_str());
}

// `mode` is not checked and must lie in 0 to kModeCount - 1. The comparison is exact: mode 1 needs
// "0", "MV" and "1", and a trailing newline would fail it.
bool nodesHoldMode(int mode) {
    const ModeTexts& texts = kModeTexts[mode];
    return readNode(PARAM_HBM) == texts.hbm && readNode(PARAM_CABC) == texts.cabc &&
           readNode(PARAM_ACL) == texts.acl;
}

std::string nodeFileSystem() {
    struct statfs fs;
    if (statfs(PANELMODE_SYSFS_DIR, &fs) != 0) return "unknown";
    if (static_cast<long>(fs.f_type) == kTmpfsMagic) return "tmpfs";
    if (static_cast<long>(fs.f_type) == kExt4Magic) return "ext4";
    char magic[32];
    snprintf(magic, sizeof(magic), "0x%lx", static_cast<long>(fs.f_type));
    return magic;
}

}  // namespace panelmode::bench
