/* SPDX-License-Identifier: GPL-3.0-or-later */
/* Linked into every test program (tests/CMakeLists.txt). Before main, and so
 * also when CTest runs a program to list its tests, it puts in place what the
 * tests are written for, whatever the caller's environment: the C locale
 * (Qt's time format "HH:mm:ss", numbers with a point), which the programs a
 * test starts inherit, and Qt's offscreen platform unless the caller chose
 * one. A plain `ctest` in a build folder then passes as the presets do. */
#define _POSIX_C_SOURCE 200112L
#include <stdlib.h>

__attribute__((constructor)) static void KantelorTestEnvironment(void) {
    setenv("LC_ALL", "C", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
}
