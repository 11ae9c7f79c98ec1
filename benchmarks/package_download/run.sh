#!/bin/sh
# Builds and runs the package download benchmark: ./run.sh [build-dir] [--mb=N] [--rounds=N]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build-bench
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build=$1; shift; fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" package_download_benchmark
"$build/benchmarks/package_download/package_download_benchmark" "$@"
