#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds and runs a consumer against it twice:
# through find_package(panelmode) and through pkg-config.
#   check-install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export BINDER_SERVICE_DIR="$work/services"

cmake --install "$build" --prefix "$work/prefix" >/dev/null

cmake -S "$source/tests/install/consumer" -B "$work/cmake-build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_CXX_COMPILER="${CXX:-g++}" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig:$(find "$work/prefix" -name pkgconfig -type d | tr '\n' ':')"
# shellcheck disable=SC2046
"${CXX:-g++}" -std=c++17 "$source/tests/install/consumer/main.cpp" -o "$work/pkgconfig-consumer" \
    $(pkg-config --cflags --libs panelmode)
"$work/pkgconfig-consumer"
echo "installed package: find_package and pkg-config consumers ran"
