// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>

#include <memory>
#include <string>

#include <utils/StrongPointer.h>

#include <panelmode/IPanelService.h>
#include <panelmode/PanelMode.h>

#include <ChildProcess.h>
#include <TempDir.h>

#include "support/Descriptors.h"

namespace panelmode::bench {

// A peer process and this process's end of the socket it has as fd 3 (receives time out, so
// that every wait for the peer is bounded).
struct PeerLink {
    std::unique_ptr<test::TempDir> dir;  // its BINDER_SERVICE_DIR, when it uses binder
    std::unique_ptr<test::ChildProcess> peer;
    UniqueFd socket;
};

// The peers of the benchmarks, each started on first use and kept until shutdown(), so that
// the runs of a benchmark share one. Every accessor returns null (after printing why) when its
// peer cannot be had. Used from the benchmark thread only.
class Peers {
public:
    static Peers& instance();

    // This process's own service directory, where the panel host registers: the library's
    // client connection (PanelModeService) finds the host there. Set as BINDER_SERVICE_DIR
    // of this process by the program's main before any binder use.
    const std::string& clientServiceDir() const { return mClientDir->path(); }

    // A PanelMode host whose callback sends each new state to this process.
    PeerLink* panelHost();
    // A PanelMode host that acknowledges every `batch` callbacks, and a proxy to its service.
    PeerLink* countHost(size_t batch, android::sp<IPanelService>* service);
    PeerLink* rawEcho();
    PeerLink* rawSink(size_t batch);

    // This process's own PanelMode, registered in a directory of its own (so that it never
    // shadows the panel host), with the three mode nodes made as files first.
    PanelMode* localPanel();

    // Ends every peer.
    void shutdown();

    // The datagram size of one setValue() call (see PanelMessage.h).
    size_t messageSize() const { return mMessageSize; }

private:
    Peers();

    PeerLink* startLink(std::unique_ptr<PeerLink>* slot, const char* role,
                        const std::vector<std::string>& args, const std::string& serviceDir);

    const size_t mMessageSize;
    std::unique_ptr<test::TempDir> mClientDir;  // removed by shutdown()
    std::unique_ptr<PeerLink> mPanelHost;
    std::unique_ptr<PeerLink> mCountHost;
    size_t mCountBatch = 0;
    android::sp<IPanelService> mCountService;
    std::unique_ptr<PeerLink> mRawEcho;
    std::unique_ptr<PeerLink> mRawSink;
    size_t mSinkBatch = 0;
    std::unique_ptr<test::TempDir> mLocalDir;
    PanelMode* mLocalPanel = nullptr;
};

}  // namespace panelmode::bench
