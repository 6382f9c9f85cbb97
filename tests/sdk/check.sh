#!/usr/bin/env bash
# Installs the build into a fresh prefix, then builds the sample program
# against that prefix alone, once with the CMake package and once with
# pkg-config, and runs both builds.
set -euo pipefail
build=$1; src=$(cd "$(dirname "$0")" && pwd); work=$2
rm -rf "$work"; mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

cmake -S "$src/sample" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/sample"

libdir=$(dirname "$(find "$prefix" -name libtracecore.so -print -quit)")
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
c++ -std=c++20 -o "$work/pc-sample" "$src/sample/sample.cc" \
  $(pkg-config --cflags --libs kxslee-tracecore kxslee-tracerpccli kxslee-tracerpcsrv kxslee-utlog) -Wl,-rpath,"$libdir"
"$work/pc-sample"

# The installed programs start from the prefix too.
"$prefix/bin/kxtrace" --help >/dev/null
"$prefix/bin/sleesim" --help >/dev/null
"$prefix/bin/utlogctl" --help >/dev/null
echo "sdk: the installed tree builds and runs an outside program"
