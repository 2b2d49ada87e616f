// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>

#include <memory>

#include <ChildProcess.h>
#include <TempDir.h>

#include "platform/PlatformPeerProtocol.h"
#include "support/Descriptors.h"

namespace panelmode::bench {

// The platform's RPC transport as a peer of the benchmarks: panelmode_platform_peer's count
// host, panel host and reporting driver (platform/PlatformPeerProtocol.h), started on first use,
// each in a private service directory, and driven over a socket pair. Built where the build has
// PANELMODE_PLATFORM_SOURCE; elsewhere available() is false.
class PlatformPeer {
public:
    static PlatformPeer& instance();

    static bool available();

    // Runs `count` of `operation` in the driver and waits for its answer; false (and the reason
    // on standard error) when the peer cannot start or the command failed. `elapsedNs`, when
    // not null, takes the driver's own time for the command.
    bool run(platform_peer::Operation operation, uint32_t count, uint64_t* elapsedNs = nullptr);

    // The count host's batch: kOneWaySetValue counts must be multiples of it.
    static constexpr uint32_t kCountBatch = 256;

    // Stops the processes.
    void shutdown();

private:
    PlatformPeer() = default;
    bool start();

    std::unique_ptr<test::TempDir> mCountDir;
    std::unique_ptr<test::TempDir> mPanelDir;
    std::unique_ptr<test::ChildProcess> mCountHost;
    std::unique_ptr<test::ChildProcess> mPanelHost;
    std::unique_ptr<test::ChildProcess> mDriver;
    UniqueFd mCommands;  // this process's end of the driver's kCommandFd
    bool mStarted = false;
    bool mFailed = false;
};

}  // namespace panelmode::bench
