#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything and runs every test: the debug build (AddressSanitizer and
# UndefinedBehaviorSanitizer) runs the whole suite, the ThreadSanitizer build
# the concurrency tests, the release build the whole suite again and is then
# installed, packaged and checked as users meet it (tools/check-install.sh),
# every source file is checked for its license line (tools/check-spdx.sh),
# and each fuzz target runs for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen LC_ALL=C

cmake --preset debug
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs"

cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

# What only an optimised build without a sanitizer does (the matrices' rows
# in one mapping, which a sanitizer's allocator does not allow) runs too.
cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

bash tools/check-install.sh build/release
bash tools/check-spdx.sh

bash scripts/fuzz.sh 30

echo "All tests passed."
