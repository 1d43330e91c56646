#!/usr/bin/env bash
# Installs a Quorvane build tree into a fresh prefix, then builds and runs the consumer in this
# folder against it, once through find_package and once through pkg-config (where installed).
# The consumer includes every installed header and is compiled with the warnings a careful user
# turns on, as errors: our headers must give none.
# Usage: run.sh <build-dir> <install-libdir> <cmake-generator> <c++-compiler> [<extra flags>]
# (the extra flags go to compiling and linking the consumer)
set -euo pipefail

build=$1 libdir=$2 generator=$3 cxx=$4
flags="-Wall -Wextra -Woverloaded-virtual -Werror ${5:-}"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

headers=$work/headers.cpp
(cd "$prefix/include" && find . -type f | sort | sed 's|^\./\(.*\)|#include <\1>|') >"$headers"
echo "$(wc -l <"$headers") installed headers"

cmake -S "$here" -B "$work/build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags" -DCONSUMER_HEADERS="$headers" \
  >/dev/null
cmake --build "$work/build"
"$work/build/consumer"

if command -v pkg-config >/dev/null; then
  export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
  pc=$(pkg-config --cflags --libs quorvane)
  echo "pkg-config: $pc"
  # shellcheck disable=SC2086 # the flags are meant to split into words
  "$cxx" -std=c++20 $flags "$here/main.cpp" "$headers" $pc -Wl,-rpath,"$prefix/$libdir" \
    -o "$work/consumer-pc"
  "$work/consumer-pc"
else
  echo "pkg-config not installed: skipped the .pc check"
fi
