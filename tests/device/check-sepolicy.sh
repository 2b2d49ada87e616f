#!/usr/bin/env bash
# Copyright (C) 2026 The libpanelmode Authors
# SPDX-License-Identifier: Apache-2.0
#
# Checks the SELinux fragments in device/sepolicy as far as Debian's tools allow: the .te files
# and genfs_contexts compile with checkpolicy inside a stub base policy (tests/device/stub_*)
# whose macros stand in for the device policy's, and the labels of file_contexts and
# service_contexts are valid contexts of that policy (setfiles -c). What this cannot check: the
# device policy's neverallow rules and its own definitions of the macros, which only a device
# tree's build (Soong, checkfc) applies.
#   check-sepolicy.sh SOURCE_DIR
set -euo pipefail
source=$(cd "$1" && pwd)
fragments="$source/device/sepolicy"
stub="$source/tests/device"
for tool in m4 checkpolicy setfiles; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "skipped: $tool is not installed (scripts/bootstrap installs it)"
        exit 77
    }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The order of a policy.conf: classes through MLS from the base, then types and rules (base and
# fragments), then roles, users and contexts; genfscon statements last.
m4 "$stub/stub_macros.m4" "$stub/stub_base.te" \
    "$fragments/service.te" "$fragments/file.te" "$fragments/panelmode_host.te" \
    "$fragments/panelmode_client.te" "$stub/stub_tail.te" "$fragments/genfs_contexts" \
    >"$work/policy.conf"
checkpolicy -M -c 30 -o "$work/policy.bin" "$work/policy.conf" >"$work/checkpolicy.log" 2>&1 || {
    cat "$work/checkpolicy.log" >&2
    echo "check-sepolicy: the fragments do not compile (policy in $work/policy.conf)" >&2
    trap - EXIT
    exit 1
}

# Each contexts file: the syntax of file_contexts, every label a valid context of the policy.
for contexts in file_contexts service_contexts; do
    setfiles -c "$work/policy.bin" "$fragments/$contexts" >"$work/setfiles.log" 2>&1 || {
        cat "$work/setfiles.log" >&2
        echo "check-sepolicy: $contexts has an invalid line or label" >&2
        exit 1
    }
done

# The service name of service_contexts is the one the library registers.
grep -Eq '^panel_native[[:space:]]+u:object_r:panelmode_service:s0$' "$fragments/service_contexts" ||
    { echo "check-sepolicy: service_contexts does not label panel_native" >&2; exit 1; }
echo "sepolicy fragments: compiled with checkpolicy in a stub policy; contexts files valid"
