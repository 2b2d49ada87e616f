// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

// servicemanager's Access includes the access vector cache's header; off Android it uses none of
// it (see selinux/android.h).
#include <selinux/android.h>
