#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Lists the project's source files (C, C++, CMake, shell, Python, linker
# maps, the man page) whose first lines carry no SPDX-License-Identifier,
# and exits 1 when there is any. New files take the project's line:
#   C, linker maps:   /* SPDX-License-Identifier: GPL-3.0-or-later */
#   C++:              // SPDX-License-Identifier: GPL-3.0-or-later
#   CMake, shell, ...: # SPDX-License-Identifier: GPL-3.0-or-later
# (MIT for include/kantelor/abi.h, docs/hosting.md, examples/host-c and the
# CMake package's file, which host authors build against).
# With --fix it writes that line into each file listed (after a #! line),
# in the comment syntax of the file's kind.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
[ "${1:-}" = --fix ] && fix=1

license_of() {
    case "$1" in
        include/kantelor/abi.h|docs/hosting.md|examples/host-c/*|cmake/KantelorConfig.cmake.in) echo MIT ;;
        *) echo GPL-3.0-or-later ;;
    esac
}

# The line in the comment syntax of file $1.
spdx_line() {
    local id="SPDX-License-Identifier: $(license_of "$1")"
    case "$1" in
        *.c|*.h|*.map) echo "/* $id */" ;;
        *.cpp|*.hpp) echo "// $id" ;;
        *.1.in) echo ".\\\" $id" ;;
        *) echo "# $id" ;;
    esac
}

add_line() {
    local f=$1 line tmp
    line=$(spdx_line "$f")
    tmp=$(mktemp)
    if head -n 1 "$f" | grep -q '^#!'; then
        { head -n 1 "$f"; printf '%s\n' "$line"; tail -n +2 "$f"; } >"$tmp"
    else
        { printf '%s\n' "$line"; cat "$f"; } >"$tmp"
    fi
    cat "$tmp" >"$f"
    rm -f "$tmp"
}

missing=0
while IFS= read -r -d '' f; do
    case "$f" in
        *.c|*.h|*.cpp|*.hpp|*.cmake|*.cmake.in|*/CMakeLists.txt|CMakeLists.txt|*.sh|*.py|*.map|*.1.in|*/Makefile) ;;
        *) continue ;;
    esac
    if ! head -n 5 "$f" | grep -q 'SPDX-License-Identifier:'; then
        echo "$f"
        if [ "$fix" -eq 1 ]; then add_line "$f"; else missing=1; fi
    fi
done < <(if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
             git ls-files -z --cached --others --exclude-standard
         else
             find . -path ./build -prune -o -type f -printf '%P\0'
         fi)
if [ "$missing" -ne 0 ]; then
    echo "check-spdx: the files above have no SPDX-License-Identifier line in their first 5 lines" >&2
fi
exit "$missing"
