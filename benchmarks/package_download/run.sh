#!/bin/sh
# Builds and runs the package download benchmark: ./run.sh [build-dir]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" package_download_benchmark
"$build/benchmarks/package_download/package_download_benchmark"
