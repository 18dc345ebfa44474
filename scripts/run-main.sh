#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the module and the reference world and runs the main job: the
# reference host shows the RC low-pass example on the scope and writes a PNG.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake --preset release
cmake --build --preset release -j "$(nproc)"

export LC_ALL=C
[ -n "${DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen
out="$PWD/build/release/scope.png"
build/release/bin/kantelor-host run examples/rc-lowpass.cir --screenshot "$out"
echo "Scope picture: $out"
