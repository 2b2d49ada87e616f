#!/usr/bin/env bash
# Copyright (C) 2026 The libpanelmode Authors
# SPDX-License-Identifier: Apache-2.0
#
# Compiles device/sepolicy into the platform's own policy and asks the result for what the
# system needs at run time.
#
# 1. The platform policy (system/sepolicy of a platform tree: public, private, flagging) and the
#    fragments are concatenated as Soong builds a policy.conf, in its order (the macros, the
#    classes and MLS, attributes and .te files, roles, users, contexts) and with the m4 defines
#    it passes for a user build, the fragments as system_ext private policy; checkpolicy then
#    compiles it, and so applies every neverallow rule of the platform to the fragments.
# 2. file_contexts and service_contexts are checked against the compiled policy (setfiles -c).
# 3. sesearch (setools) answers, for each permission the system uses, whether the policy
#    grants it: init starts the host in its domain, the nodes get their owner and mode from
#    ueventd (device/ueventd), the host registers the service and writes the nodes, dumpsys
#    from a shell and from dumpstate reaches the host's dump() with a descriptor it may write,
#    and each reporting domain finds the service, calls the host and hears from the service
#    manager when a host registers.
# 4. The host's binary: Android.bp's panelmode_host installs device/init/panelmode.rc, its
#    sources exist, and the path where the module installs the binary is the one that the
#    fragment's service block starts and that file_contexts labels panelmode_host_exec, the
#    type that init's transition above starts in the host's domain.
#
#   check-platform-sepolicy.sh SOURCE_DIR PLATFORM_SOURCE_DIR
# Exits 0 when everything holds, 1 with the reason otherwise, 77 when a tool is missing.
set -euo pipefail
source=$(cd "$1" && pwd)
sepolicy="$2/system/sepolicy"
fragments="$source/device/sepolicy"
for tool in m4 checkpolicy setfiles sesearch selabel_lookup; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "skipped: $tool is not installed (scripts/bootstrap installs it)"
        exit 77
    }
done
[ -f "$sepolicy/private/security_classes" ] || {
    echo "check-platform-sepolicy: no platform policy under $sepolicy" >&2
    exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The reporting domains, as docs/device-integration.md tells a device to make them:
# surfaceflinger reports the single-layer state, mediaserver's players the video states.
reporters=(surfaceflinger mediaserver)
for reporter in "${reporters[@]}"; do
    echo "typeattribute $reporter panelmode_client;"
done >"$work/reporting_domain.te"

# Soong's order: each entry takes the matching files of every policy directory in turn
# (public, private, then the system_ext private fragments).
dirs=("$sepolicy/public" "$sepolicy/private" "$fragments")
files=("$sepolicy/flagging/te_macros")
for name in security_classes initial_sids access_vectors global_macros neverallow_macros \
            mls_macros mls_decl mls policy_capabilities te_macros ioctl_defines ioctl_macros; do
    for dir in "${dirs[@]}"; do
        [ -f "$dir/$name" ] && files+=("$dir/$name")
    done
done
for dir in "${dirs[@]}"; do
    [ -f "$dir/attributes" ] && files+=("$dir/attributes")
    for te in "$dir"/*.te; do
        [ -f "$te" ] && files+=("$te")
    done
done
files+=("$work/reporting_domain.te")
for name in roles_decl roles users initial_sid_contexts fs_use genfs_contexts port_contexts; do
    for dir in "${dirs[@]}"; do
        [ -f "$dir/$name" ] && files+=("$dir/$name")
    done
done

m4 --fatal-warnings -s \
    -D mls_num_sens=1 -D mls_num_cats=1024 \
    -D target_build_variant=user -D target_arch=arm64 \
    -D target_with_asan=false -D target_with_dexpreopt=false \
    -D target_with_native_coverage=false -D target_full_treble=true \
    -D target_compatible_property=true -D target_treble_sysprop_neverallow=true \
    -D target_enforce_sysprop_owner=true -D target_exclude_build_test=false \
    -D target_requires_insecure_execmem_for_swiftshader=false \
    -D target_enforce_debugfs_restriction=true -D target_recovery=false \
    "${files[@]}" >"$work/policy.conf"
if ! checkpolicy -M -c 30 -o "$work/policy.bin" "$work/policy.conf" >"$work/checkpolicy.log" 2>&1; then
    cat "$work/checkpolicy.log" >&2
    echo "check-platform-sepolicy: the platform policy with the fragments does not compile" >&2
    exit 1
fi

for contexts in file_contexts service_contexts; do
    if ! setfiles -c "$work/policy.bin" "$fragments/$contexts" >"$work/setfiles.log" 2>&1; then
        cat "$work/setfiles.log" >&2
        echo "check-platform-sepolicy: $contexts has an invalid line or label" >&2
        exit 1
    fi
done

failures=0
# The name that service_contexts labels is the one the library registers.
if ! grep -Eq '^panel_native[[:space:]]+u:object_r:panelmode_service:s0$' \
        "$fragments/service_contexts"; then
    echo "missing: service_contexts does not label panel_native panelmode_service" >&2
    failures=$((failures + 1))
fi
# needs "WHAT" SOURCE TARGET CLASS PERMISSION: the policy allows it.
needs() {
    local what=$1 source=$2 target=$3 class=$4 permission=$5
    if [ -z "$(sesearch -A -s "$source" -t "$target" -c "$class" -p "$permission" \
                        "$work/policy.bin")" ]; then
        echo "missing: $what (allow $source $target:$class $permission)" >&2
        failures=$((failures + 1))
    fi
}

if [ -z "$(sesearch -T -s init -t panelmode_host_exec -c process -D panelmode_host \
                    "$work/policy.bin")" ]; then
    echo "missing: init starts the host in its domain (type_transition init" \
         "panelmode_host_exec:process panelmode_host)" >&2
    failures=$((failures + 1))
fi
needs "init starts the host" init panelmode_host_exec file execute
needs "init starts the host" init panelmode_host process transition
needs "the host's binary is its entry point" panelmode_host panelmode_host_exec file entrypoint
for permission in setattr relabelfrom relabelto; do
    needs "ueventd gives the nodes their owner and mode" ueventd sysfs_panelmode file "$permission"
done
needs "the host registers the service" panelmode_host panelmode_service service_manager add
for permission in open read write getattr; do
    needs "the host probes and writes the nodes" panelmode_host sysfs_panelmode file "$permission"
done
for dumper in shell dumpstate; do
    needs "dumpsys from $dumper finds the service" "$dumper" panelmode_service \
        service_manager find
    needs "dumpsys from $dumper calls the host" "$dumper" panelmode_host binder call
    needs "dumpsys from $dumper passes its descriptor" "$dumper" panelmode_host binder transfer
    needs "the host uses the descriptor of $dumper" panelmode_host "$dumper" fd use
    needs "the host writes the dump into the pipe of $dumper" panelmode_host "$dumper" \
        fifo_file write
done
for reporter in "${reporters[@]}"; do
    needs "$reporter finds the service" "$reporter" panelmode_service service_manager find
    needs "$reporter calls the host" "$reporter" panelmode_host binder call
    needs "the service manager tells $reporter that a host registered" servicemanager \
        "$reporter" binder call
done

# init may not chown or chmod the nodes: the platform leaves sysfs types out of init's setattr.
if grep -Eq '^[[:space:]]*(chown|chmod)[[:space:]].*/sys/' "$source/device/init/panelmode.rc" &&
   [ -z "$(sesearch -A -s init -t sysfs_panelmode -c file -p setattr "$work/policy.bin")" ]; then
    echo "denied: device/init/panelmode.rc sets the owner or mode of a node, which init may" \
         "not (no allow init sysfs_panelmode:file setattr)" >&2
    failures=$((failures + 1))
fi
# The owner and mode of the nodes: ueventd sets them from device/ueventd's lines, one per node.
ueventd="$source/device/ueventd/ueventd.panelmode.rc"
for node in hbm cabc_mode acl_mode color_profile; do
    if ! grep -Eq "^/sys/devices/[^ ]+ +$node +0664 +system +system$" "$ueventd"; then
        echo "missing: $ueventd does not give $node mode 0664 and the owner system" >&2
        failures=$((failures + 1))
    fi
done

# The host's module, as bpfmt writes Android.bp: one property a line, a list on one line or one
# element a line.
module=$(awk '/^[a-z_]+ \{$/ { block = ""; inside = 1 }
              inside { block = block $0 "\n" }
              /^\}$/ && inside { if (block ~ /\n    name: "panelmode_host",\n/) printf "%s", block
                                inside = 0 }' "$source/Android.bp")
# bp_value PROPERTY: the module's property as written (a string without its quotes, or true).
bp_value() {
    sed -n "s/^    $1: \"\{0,1\}\([^\"]*\)\"\{0,1\},\$/\1/p" <<<"$module"
}
# bp_list PROPERTY: the strings of the module's list property, one a line.
bp_list() {
    awk -v property="    $1: [" 'index($0, property) == 1 { inside = 1 }
                                    inside { print }
                                    inside && /\],$/ { inside = 0 }' <<<"$module" |
        grep -o '"[^"]*"' | tr -d '"'
}
rc="$source/device/init/panelmode.rc"
if [ "$(head -n 1 <<<"$module")" != "cc_binary {" ]; then
    echo "missing: Android.bp has no cc_binary panelmode_host, the host that" \
         "device/init/panelmode.rc starts" >&2
    failures=$((failures + 1))
else
    sources=$(bp_list srcs || true)
    if [ -z "$sources" ]; then
        echo "missing: panelmode_host has no srcs" >&2
        failures=$((failures + 1))
    fi
    for file in $sources; do
        [ -f "$source/$file" ] || {
            echo "missing: panelmode_host's source $file does not exist" >&2
            failures=$((failures + 1))
        }
    done
    if [ "$(bp_list init_rc)" != "device/init/panelmode.rc" ]; then
        echo "missing: panelmode_host does not install device/init/panelmode.rc (init_rc)" >&2
        failures=$((failures + 1))
    fi
    partition=system
    [ "$(bp_value system_ext_specific)" = true ] && partition=system_ext
    [ "$(bp_value product_specific)" = true ] && partition=product
    { [ "$(bp_value vendor)" = true ] || [ "$(bp_value soc_specific)" = true ]; } &&
        partition=vendor
    directory=$(bp_value relative_install_path)
    stem=$(bp_value stem)
    binary="/$partition/bin/${directory:+$directory/}${stem:-panelmode_host}"
    started=$(awk '$1 == "service" { print $3 }' "$rc")
    if [ "$started" != "$binary" ]; then
        echo "mismatch: Android.bp installs panelmode_host as $binary, device/init/panelmode.rc" \
             "starts ${started:-no service}" >&2
        failures=$((failures + 1))
    fi
    label=$({ selabel_lookup -b file -f "$fragments/file_contexts" -k "$binary" 2>&1 || true; } |
            sed -n 's/^Default context: //p')
    if [ "$label" != "u:object_r:panelmode_host_exec:s0" ]; then
        echo "mismatch: file_contexts labels $binary ${label:-with nothing}, not" \
             "u:object_r:panelmode_host_exec:s0" >&2
        failures=$((failures + 1))
    fi
fi

if [ "$failures" -ne 0 ]; then
    echo "check-platform-sepolicy: $failures checks failed (above)" >&2
    exit 1
fi
echo "sepolicy fragments: compiled into the platform policy ($sepolicy), neverallow rules" \
     "applied; contexts valid; every run-time permission granted; panelmode_host installed" \
     "where init starts it and labelled"
