#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the build, the tests and the reference host need,
# and generates the locales the tests read numbers under, when any is missing.
set -euo pipefail

# clang and its runtime libraries build the fuzz targets (libFuzzer); time
# measures the peak memory of the host in the benchmarks; libx11 lets the
# Xvfb tests close a window as a window manager would; openbox is the window
# manager the Xvfb tests place windows under; FFTW3 and Qt SVG serve the plot
# of the run (its spectrum, its SVG export); GLib lets the module run a
# window from a host's GLib main loop; dpkg-dev, man-db and file build and
# check the Debian package.
packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgtest-dev libgmock-dev
          libbenchmark-dev libeigen3-dev ngspice xvfb xauth xdotool fonts-dejavu-core
          libx11-dev clang libclang-rt-14-dev time locales openbox libfftw3-dev qt6-svg-dev
          libglib2.0-dev dpkg-dev man-db file)
# Comma-decimal locales: the host's results must not change under them.
locales=(de_DE.UTF-8 fr_FR.UTF-8)

# Whether the C library can switch to locale $1 (as "de_DE.utf8" in locale -a).
have_locale() {
    local name="${1%%.*}.utf8"
    locale -a 2>/dev/null | grep -qixF "$name"
}

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
missing_locales=()
for l in "${locales[@]}"; do
    have_locale "$l" || missing_locales+=("$l")
done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_locales[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null; then
    sudo=(sudo)
else
    echo "Missing packages (${missing[*]}) or locales (${missing_locales[*]});" \
         "run this script as root or install sudo." >&2
    exit 1
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
if [ ${#missing_locales[@]} -gt 0 ]; then
    echo "Generating locales: ${missing_locales[*]}"
    for l in "${missing_locales[@]}"; do
        # Listed in /etc/locale.gen too, so that a later locale-gen keeps it.
        if ! grep -qxF "$l UTF-8" /etc/locale.gen 2>/dev/null; then
            echo "$l UTF-8" | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
        fi
        "${sudo[@]}" localedef -i "${l%%.*}" -c -f UTF-8 -A /usr/share/locale/locale.alias "$l"
    done
    for l in "${missing_locales[@]}"; do
        have_locale "$l" || { echo "locale $l could not be generated" >&2; exit 1; }
    done
fi
