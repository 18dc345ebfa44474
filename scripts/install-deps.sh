#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the reference host need,
# when any is missing.
set -euo pipefail

# clang and its runtime libraries build the fuzz targets (libFuzzer); time
# measures the peak memory of the host in the benchmarks.
packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgtest-dev libgmock-dev
          libbenchmark-dev libeigen3-dev ngspice xvfb xauth xdotool fonts-dejavu-core
          clang libclang-rt-14-dev time)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null; then
    sudo=(sudo)
else
    echo "Missing packages (${missing[*]}); run this script as root or install sudo." >&2
    exit 1
fi
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
