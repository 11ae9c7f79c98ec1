#!/bin/sh
# Builds and runs the URL session download benchmark: ./run.sh [build-dir]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" url_session_benchmark
"$build/benchmarks/url_session/url_session_benchmark"
