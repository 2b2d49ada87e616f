// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

// What the hostile-peer suite's processes (HostileRoles.cpp) share: the service they meet at,
// its call codes and the lines they say.

#include <stddef.h>
#include <stdint.h>

#include <binder/IBinder.h>

namespace panelmode::test {

inline constexpr char kHostileName[] = "hostile";
inline constexpr char16_t kHostileDescriptor[] = u"test.IHostile";

// REPORT(int32 sender, int32 sequence), one-way: counted, checked for order per sender.
inline constexpr uint32_t kReportCode = android::IBinder::FIRST_CALL_TRANSACTION;
// BULK(any data), one-way: counted.
inline constexpr uint32_t kBulkCode = android::IBinder::FIRST_CALL_TRANSACTION + 1;

// Senders from this number on are flooding connections; the host says "GOOD sender sequence
// time_ms" (CLOCK_MONOTONIC) for every report of the senders below.
inline constexpr int32_t kFirstFloodSender = 100;

inline constexpr char kHostReady[] = "HOST READY";

// The descriptors a hoarding connection attaches to the first datagram of its message.
inline constexpr size_t kHoardedPerConnection = 112;

}  // namespace panelmode::test
