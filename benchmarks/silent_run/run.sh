#!/usr/bin/env bash
# The whole silent run, timed: the real installer binary run as scripts/demo runs it (--silent,
# --allusers=0, the vendor's host names through the CONNECT proxy, a throw-away home and
# temporary folder) against a script that does the same work with the usual tools: curl through
# the same proxy writing the package, sha256sum over it, tar -xJf into a temporary folder, cp -a
# of the bundle into the applications folder, and removing what it downloaded and unpacked, as
# the installer removes its temporary folder. The package is made from a generated browser tree
# of the given unpacked size (make_browser_tree.py, xz -6). Paired rounds, the order alternating
# from round to round; prints the median time and peak resident memory of each side, and last
# their ratio.
#   benchmarks/silent_run/run.sh [--mb=N] [--rounds=N] [--launch] [build-dir]
# Without --launch the installer runs with --launchkelvo=0: it neither pre-installs extensions
# nor launches the browser and watches it for a second, which the script has no counterpart of.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
mb=250
rounds=5
launch=0
build=$root/build-bench
for arg in "$@"; do
  case "$arg" in
    --mb=*) mb=${arg#--mb=} ;;
    --rounds=*) rounds=${arg#--rounds=} ;;
    --launch) launch=1 ;;
    -*) echo "unknown option $arg" >&2; exit 2 ;;
    *) build=$arg ;;
  esac
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target kelvo_installer kelvo_demo_vendor >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-silent-run.XXXXXX")
vendor_pid=""
# Stops programs started from the work folder (a launched browser), as the demo does.
stop_programs() {
  for proc in /proc/[0-9]*; do
    exe=$(readlink "$proc/exe" 2>/dev/null || true)
    if [[ "$exe" == "$work"/* ]]; then kill -KILL "${proc#/proc/}" 2>/dev/null || true; fi
  done
}
cleanup() {
  if [[ -n "$vendor_pid" ]]; then kill -TERM "$vendor_pid" 2>/dev/null || true; fi
  stop_programs
  rm -rf "$work"
}
trap cleanup EXIT

echo "making a browser tree of $mb MB..." >&2
/usr/bin/python3 "$root/benchmarks/silent_run/make_browser_tree.py" "$work/tree" "$mb" >&2
bundle="$work/Kelvo Installer.app"
cp -a "$build/Kelvo Installer.app" "$bundle"
tracking='{"edition":"std","utm":{"campaign":"bench","medium":"script","source":"bench"}}'
digest=$(printf '%s' "$tracking" | sha256sum | cut -d' ' -f1)
setfattr -n user.netinstaller_blob -v "$(printf '%s:%s' "$digest" "$tracking" | base64 -w0)" \
  "$bundle"

echo "signing and packing it (xz -6)..." >&2
mkdir -p "$work/vendor"
# The demo's vendor, with the tree laid into the browser bundle it signs and packs.
"$build/testing/e2e/kelvo_demo_vendor" --dir="$work/vendor" --installer-bundle="$bundle" \
  --tree="$work/tree" >"$work/vendor.out" 2>"$work/vendor.err" &
vendor_pid=$!
until grep -q '^package_bytes=' "$work/vendor.out" 2>/dev/null; do
  if ! kill -0 "$vendor_pid" 2>/dev/null; then cat "$work/vendor.err" >&2; exit 1; fi
  sleep 0.2
done
proxy=$(sed -n 's/^proxy=//p' "$work/vendor.out")
ca_file=$(sed -n 's/^ca_file=//p' "$work/vendor.out")
package_url=$(sed -n 's/^package_url=//p' "$work/vendor.out")
package_bytes=$(sed -n 's/^package_bytes=//p' "$work/vendor.out")
rm -rf "$work/tree" "$work/vendor/build"

home="$work/home"
# Both sides start from an empty home and temporary folder, with the environment of the demo.
fresh_home() {
  stop_programs
  rm -rf "$home" "$work/tmp"
  mkdir -p "$home/Applications" "$work/tmp"
}
run_env=(env -u http_proxy -u HTTP_PROXY -u HTTPS_PROXY -u all_proxy -u ALL_PROXY -u no_proxy
         -u NO_PROXY HOME="$home" MAC_CHROMIUM_TMPDIR="$work/tmp" TMPDIR="$work/tmp"
         https_proxy="$proxy" SSL_CERT_FILE="$ca_file")
installer_args=(--silent --allusers=0)
if [[ $launch -eq 0 ]]; then installer_args+=(--launchkelvo=0); fi
script='set -e
d=$(mktemp -d "$TMPDIR/script.XXXXXX")
curl -sS --fail -x "$1" --cacert "$2" -o "$d/kelvo.tar.xz" "$3"
sha256sum "$d/kelvo.tar.xz" >/dev/null
mkdir "$d/unpacked"
tar -xJf "$d/kelvo.tar.xz" -C "$d/unpacked"
cp -a "$d/unpacked/Kelvo.app" "$HOME/Applications/"
rm -rf "$d"'

# Runs one side into a fresh home; appends "seconds peak-KiB" to $work/<side>.times.
run_side() {
  local side=$1
  fresh_home
  local -a command
  if [[ $side == installer ]]; then
    command=("$bundle/Contents/MacOS/KelvoInstaller" "${installer_args[@]}")
  else
    command=(/bin/bash -c "$script" script "$proxy" "$ca_file" "$package_url")
  fi
  if ! "${run_env[@]}" /usr/bin/time -f '%e %M' -o "$work/last.time" "${command[@]}" \
      >"$work/$side.out" 2>&1; then
    echo "$side run failed:" >&2
    cat "$work/$side.out" >&2
    tail -n 20 "$work"/tmp/kelvo_installer_*.log >&2 2>/dev/null || true
    exit 1
  fi
  if [[ ! -x "$home/Applications/Kelvo.app/Contents/MacOS/Kelvo" ]]; then
    echo "$side run installed nothing" >&2
    exit 1
  fi
  cat "$work/last.time" >>"$work/$side.times"
}

for round in $(seq 1 "$rounds"); do
  if (( round % 2 == 1 )); then
    run_side installer; run_side script
  else
    run_side script; run_side installer
  fi
  echo "round $round: installer $(tail -n1 "$work/installer.times" | cut -d' ' -f1) s," \
       "script $(tail -n1 "$work/script.times" | cut -d' ' -f1) s" >&2
done
stop_programs

/usr/bin/python3 - "$work" "$mb" "$package_bytes" "$rounds" "$launch" <<'PY'
import statistics, sys
work, mb, package_bytes, rounds, launch = sys.argv[1:6]

def side(name):
    rows = [line.split() for line in open("%s/%s.times" % (work, name))]
    return statistics.median(float(r[0]) for r in rows), max(int(r[1]) for r in rows) / 1024

installer, installer_peak = side("installer")
script, script_peak = side("script")
print("%s MB unpacked, %.1f MB package (xz -6), median of %s paired rounds"
      % (mb, int(package_bytes) / 1048576, rounds))
print("  %-52s %6.2f s   peak RSS %6.1f MB" % (
    "installer --silent" + ("" if launch == "1" else " --launchkelvo=0"), installer,
    installer_peak))
print("  %-52s %6.2f s   peak RSS %6.1f MB" % (
    "curl + sha256sum + tar -xJf + cp -a + rm -rf", script, script_peak))
print("ratio installer / script (time): %.2f" % (installer / script))
PY
