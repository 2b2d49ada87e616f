// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

// The part of Android's SELinux library that servicemanager's Access uses off Android: it keeps
// its own context as a string that freecon() releases. Every SELinux check of Access is compiled
// in only under __ANDROID__; the guest's kernel runs SELinux without a policy.

#ifdef __cplusplus
extern "C" {
#endif

void freecon(char* context);

#ifdef __cplusplus
}
#endif
