#!/usr/bin/env bash
# Copyright (C) 2026 The libpanelmode Authors
# SPDX-License-Identifier: Apache-2.0
#
# The installable package, as docs/host-build.md's install section makes it: a build with the release
# preset, installed into a scratch prefix. Checks that the installed tools start and find their
# libraries (also after the prefix moved), the libraries' SONAMEs and names, that nothing
# installed names the source or build tree, that consumers build and run through
# find_package(panelmode) (without a C++ standard of their own and with none of their
# variables changed) and through pkg-config, and that a project using add_subdirectory()
# installs nothing of ours.
#   check-install.sh SOURCE_DIR
set -euo pipefail
source=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export BINDER_SERVICE_DIR="$work/services"
fail() { echo "check-install: $*" >&2; exit 1; }

cmake -S "$source" --preset release -B "$work/build" -DCMAKE_CXX_COMPILER="${CXX:-g++}" \
    >"$work/configure.log" || { cat "$work/configure.log"; fail "configure failed"; }
cmake --build "$work/build" -j 4 >"$work/build.log" || { tail -n 30 "$work/build.log"; fail "build failed"; }
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
prefix="$work/prefix"

# Names and SONAMEs: versioned, and nothing that could be taken for the platform's libbinder.
for lib in libpanelmode libpanelmode_binder; do
    soname=$(readelf -d "$prefix/lib/$lib.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
    [ "$soname" = "$lib.so.1" ] || fail "$lib.so has SONAME '$soname', expected $lib.so.1"
done
[ ! -e "$prefix/lib/libbinder.so" ] || fail "libbinder.so installed"
[ ! -e "$prefix/include/binder" ] || fail "include/binder installed"
[ -f "$prefix/include/panelmode-host/binder/IBinder.h" ] || fail "binder headers missing"
# The public API alone: the connection and the service object are private to the library.
for header in PanelMode.h PanelNotify.h IPanelService.h; do
    [ -f "$prefix/include/panelmode/$header" ] || fail "include/panelmode/$header missing"
done
for header in PanelModeService.h PanelService.h; do
    [ ! -e "$prefix/include/panelmode/$header" ] || fail "private header $header installed"
done

# Nothing installed names the checkout or the build tree (node directory, run paths...).
while IFS= read -r -d '' file; do
    if grep -aqF -e "$source" -e "$work/build" "$file"; then
        fail "$file names a build-tree path: $(grep -aoF -e "$source" -e "$work/build" "$file" | head -n 1)"
    fi
done < <(find "$prefix" -type f -print0)

# The installed tools start, from where they are and after the prefix moved.
run_tools() {
    local bin=$1
    for tool in panelmode-hostd panelmode-notify binder-service; do
        "$bin/$tool" --version | grep -q "^$tool (libpanelmode) " || fail "$bin/$tool --version"
        "$bin/$tool" --help | grep -qF "/sys/class/graphics/fb0" ||
            fail "$bin/$tool --help does not name the device's node directory"
    done
    [ "$("$bin/binder-service" list)" = "Found 0 services:" ] || fail "$bin/binder-service list"
    local status=0
    "$bin/panelmode-notify" --wait 0 view 1 >"$work/notify.out" 2>/dev/null || status=$?
    [ $status -eq 1 ] && [ "$(head -n 1 "$work/notify.out")" = \
        "view 1: pending: no service yet, it will be delivered when one registers" ] ||
        fail "$bin/panelmode-notify without a host: exit $status, $(cat "$work/notify.out")"
}
run_tools "$prefix/bin"
mv "$prefix" "$work/moved"
run_tools "$work/moved/bin"
mv "$work/moved" "$prefix"

# A CMake consumer. clang++ (C++14 by default) when there is one, so that the C++17 the
# consumer needs can only come from the imported target.
consumer_cxx=${CXX:-g++}
command -v clang++ >/dev/null 2>&1 && consumer_cxx=clang++
cmake -S "$source/tests/install/consumer" -B "$work/cmake-build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$consumer_cxx" >"$work/consumer.log" ||
    { cat "$work/consumer.log"; fail "consumer configure failed"; }
cmake --build "$work/cmake-build" >"$work/consumer.log" || { cat "$work/consumer.log"; fail "consumer build failed"; }
"$work/cmake-build/consumer"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046
"${CXX:-g++}" -std=c++17 "$source/tests/install/consumer/main.cpp" -o "$work/pkgconfig-consumer" \
    $(pkg-config --cflags --libs panelmode)
"$work/pkgconfig-consumer"

# add_subdirectory(): nothing of ours is installed unless asked for.
mkdir -p "$work/parent"
cat >"$work/parent/CMakeLists.txt" <<PARENT
cmake_minimum_required(VERSION 3.22)
project(parent LANGUAGES C CXX)
add_subdirectory("$source" panelmode)
PARENT
cmake -S "$work/parent" -B "$work/parent-build" -G Ninja >/dev/null
if grep -rl "file(INSTALL" "$work/parent-build" --include=cmake_install.cmake >/dev/null; then
    fail "add_subdirectory() installs files of ours: $(grep -rl 'file(INSTALL' "$work/parent-build" --include=cmake_install.cmake | head -n 1)"
fi
cmake -S "$work/parent" -B "$work/parent-build" -DPANELMODE_INSTALL=ON >/dev/null
grep -rq "libpanelmode" "$work/parent-build" --include=cmake_install.cmake ||
    fail "add_subdirectory() with PANELMODE_INSTALL=ON installs nothing"

echo "installed package: tools run (also moved), SONAMEs, no build-tree path, find_package," \
     "pkg-config and add_subdirectory consumers checked"
