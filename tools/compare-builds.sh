#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every example and a 1,000-section RC ladder on two builds of the
# reference world and compares the points they draw, byte for byte (the
# batch host's CSV): a change that should not move a result must leave them
# all equal. Usage: tools/compare-builds.sh BUILD_DIR_A BUILD_DIR_B
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR_A BUILD_DIR_B" >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen LC_ALL=C

python3 - "$work/ladder.cir" <<'PY'
import sys
with open(sys.argv[1], 'w') as f:
    f.write("RC ladder of 1000 sections\nV1 n0 0 SIN(0 1 200)\n")
    for k in range(1, 1001):
        f.write(f"R{k} n{k-1} n{k} 100\nC{k} n{k} 0 10n\n")
    f.write("*@scope Scope1 n10 0 timebase=12 sensitivity=7 end=00:00:00:100001\n.end\n")
PY

status=0
for netlist in "$here"/examples/*.cir "$work/ladder.cir"; do
    name=$(basename "$netlist" .cir)
    for side in a b; do
        build=$1; [ $side = b ] && build=$2
        "$build/bin/kantelor-host" run "$netlist" --module-dir "$build/lib" --csv "$work/$name.$side.csv" \
            --timeout 600 >/dev/null 2>&1 || true
    done
    if cmp -s "$work/$name.a.csv" "$work/$name.b.csv"; then
        echo "same      $name ($(($(wc -l < "$work/$name.a.csv") - 2)) points)"
    else
        echo "DIFFERENT $name"
        status=1
    fi
done
exit $status
