#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the installed Kantelor as its users meet it, from a release build
# (default build/release):
#  1. `cmake --install` to a scratch prefix; no installed file names the
#     source or build folder (text, and readelf's RUNPATH/RPATH);
#  2. the installed host runs an installed example from another folder with
#     no environment set; --version, --help and run --help exit 0;
#  3. examples/host-c built against that prefix through find_package and
#     through pkg-config, each run under Xvfb: window opened, end time typed
#     and Power clicked with xdotool, log lines and the run's end printed;
#  4. `cpack -G DEB`; the package installed with apt-get, the host run on an
#     installed example, its man page found, the package removed (as root
#     with CI=true or KANTELOR_DEB_INSTALL=1; otherwise the package is
#     unpacked into a scratch root and checked there).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$(cd "${1:-build/release}" && pwd)

scratch=$(mktemp -d)
xvfb=""
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "check-install: $*" >&2; exit 1; }
step() { echo "== $*"; }

# Files under $1 that name the source or build folder, and ELF files whose
# dynamic section has a search path.
check_tree() {
    local root=$1 bad
    bad=$(grep -rlF -e "$src" -e "$build" "$root" || true)
    [ -z "$bad" ] || fail "installed files name the build: $bad"
    while IFS= read -r -d '' f; do
        if file -b "$f" | grep -q '^ELF'; then
            if readelf -d "$f" | grep -qE 'RUNPATH|RPATH'; then fail "$f has a search path: $(readelf -d "$f" | grep -E 'RUNPATH|RPATH')"; fi
        fi
    done < <(find "$root" -type f -print0)
}

# Runs the installed host ($1) on an installed example ($2) in an empty
# folder with no environment but PATH.
run_installed_host() {
    local host=$1 example=$2 dir
    dir=$(mktemp -d "$scratch/run.XXXX")
    for args in --version --help "run --help"; do
        # shellcheck disable=SC2086
        (cd "$dir" && env -i PATH=/usr/bin:/bin "$host" $args >/dev/null) || fail "$host $args did not exit 0"
    done
    (cd "$dir" && env -i PATH=/usr/bin:/bin HOME="$dir" timeout 120 "$host" run "$example" --screen x.png >run.out 2>run.err) ||
        fail "$host run $example: status $?: $(tail -3 "$dir/run.err")"
    [ -s "$dir/x.png" ] || fail "$host wrote no screen picture"
    grep -q "Time reached" "$dir/run.out" || fail "$host: no 'Time reached' in the log"
    "$host" --version
}

start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
    xvfb=$!
    for _ in $(seq 100); do
        [ -s "$scratch/display" ] && break
        sleep 0.1
    done
    [ -s "$scratch/display" ] || fail "Xvfb gave no display"
    display=:$(cat "$scratch/display")
}

# Runs the C host $1 under Xvfb as a user would: the end time typed into its
# field (00:00:00:009938, the RC example's), Power clicked; it prints the log
# lines and ends after the run.
run_host_c() {
    local bin=$1 out=$scratch/host-c.out pid w
    env -u QT_QPA_PLATFORM DISPLAY="$display" timeout 60 "$bin" --quit-after-run >"$out" 2>"$out.err" &
    pid=$!
    w=$(DISPLAY="$display" timeout 30 xdotool search --sync --onlyvisible --name "Measure layout") ||
        { kill "$pid" 2>/dev/null; fail "$bin: no window: $(cat "$out" "$out.err")"; }
    sleep 0.3
    # The window's layout is fixed: the end-time field, then Power.
    DISPLAY="$display" xdotool mousemove --window "$w" 229 206 click 1 key Home type 000000009938
    DISPLAY="$display" xdotool mousemove --window "$w" 232 28 click 1
    wait "$pid" || fail "$bin: status $?: $(cat "$out" "$out.err")"
    grep -q '^log: 0101;Kantelor.dll;Start ' "$out" || fail "$bin: no start line: $(cat "$out")"
    grep -q '^log: 0132;Kantelor.dll;00:00:00:010000\*.*Time reached' "$out" || fail "$bin: no journal line: $(cat "$out")"
    grep -q '^run ended$' "$out" || fail "$bin: the run did not end: $(cat "$out")"
    sed 's/^/    /' "$out"
}

step "cmake --install to a scratch prefix"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
check_tree "$prefix"

step "the installed host, from another folder"
run_installed_host "$prefix/bin/kantelor-host" "$prefix/share/kantelor/examples/rc-lowpass.cir"

step "examples/host-c through find_package and through pkg-config"
cmake -S examples/host-c -B "$scratch/host-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/host-cmake" >/dev/null
mkdir "$scratch/host-pc"
cp examples/host-c/host.c examples/host-c/Makefile "$scratch/host-pc"
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" make -s -C "$scratch/host-pc"
start_xvfb
for bin in "$scratch/host-cmake/host-c" "$scratch/host-pc/host-c"; do
    echo "  $bin"
    run_host_c "$bin"
done

step "cpack -G DEB"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/kantelor_*.deb | head -1)
dpkg-deb -f "$deb" Package Version Depends
root=$scratch/root
dpkg-deb -x "$deb" "$root"
check_tree "$root"
[ -f "$root/usr/share/doc/kantelor/copyright" ] || fail "no copyright file in the package"

if [ "$(id -u)" -eq 0 ] && { [ "${CI:-}" = true ] || [ "${KANTELOR_DEB_INSTALL:-}" = 1 ]; }; then
    step "apt-get install, run, man, apt-get remove"
    DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >/dev/null
    run_installed_host /usr/bin/kantelor-host /usr/share/kantelor/examples/rc-lowpass.cir
    man -w kantelor-host
    DEBIAN_FRONTEND=noninteractive apt-get remove -y kantelor >/dev/null
    [ ! -e /usr/bin/kantelor-host ] || fail "apt-get remove left /usr/bin/kantelor-host"
    if dpkg-query -W -f='${Status}' kantelor 2>/dev/null | grep -q "install ok installed"; then fail "kantelor still installed"; fi
    [ -z "$(dpkg -L kantelor 2>/dev/null | grep '^/' || true)" ] || fail "apt-get remove left files of kantelor"
    dpkg --purge kantelor >/dev/null
else
    step "the package unpacked into a scratch root"
    run_installed_host "$root/usr/bin/kantelor-host" "$root/usr/share/kantelor/examples/rc-lowpass.cir"
    MANPATH="$root/usr/share/man" man -w kantelor-host
fi
echo "Installation checks passed."
