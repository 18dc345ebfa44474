/* SPDX-License-Identifier: GPL-3.0-or-later */
/* kantelor-probe: loads libkantelor.so through its C interface and prints
 * its identity, its component's name in every catalogue language, its
 * printout and the whole English catalogue.
 *   kantelor-probe <path of libkantelor.so> */
#include "probe_lib.h"

#include <stdio.h>

/* The catalogue has no entry point of its own; this tool reads it from the
 * module's static twin (show_catalogue.cpp). */
int CatalogueMessageCount(void);
int CatalogueMessage(int i, uint16_t language, uint16_t *number, char *utf8, size_t cap);

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <path of libkantelor.so>\n", argv[0]);
        return 2;
    }
    Module m;
    if (!LoadModule(argv[1], &m)) return 1;

    uint8_t b[5][256];
    char s[5][256];
    m.Identity(b[0], 255, b[1], 255, b[2], 255, b[3], 255, b[4], 255);
    for (int i = 0; i < 5; ++i) Prefixed(b[i], s[i], sizeof s[i]);
    printf("Name:        %s\nAuthor:      %s\nVersion:     %s\nWeb address: %s\nModule:      %s\n",
           s[0], s[1], s[2], s[3], s[4]);
    printf("Operation type: %u\n\n", (unsigned)m.GetTypOp());

    static const uint16_t languages[] = {1, 4, 7, 9, 10, 12, 13, 16, 17, 22, 25, 33, 57};
    char16_t text[600];
    char utf8[1800];
    printf("Component name by language:\n");
    for (size_t i = 0; i < sizeof languages / sizeof languages[0]; ++i) {
        m.GetCompo(text, 600, languages[i], 0);
        Utf8(text, utf8, sizeof utf8);
        printf("  %2u  %s\n", (unsigned)languages[i], utf8);
    }

    printf("\nPrintout:\n");
    for (int32_t line = 0;; ++line) {
        uint64_t v8;
        double v;
        uint8_t last = 0;
        m.PrintCompo(0, text, 600, line, 9, 0, &v8, &v, &last);
        if (last) break;
        Utf8(text, utf8, sizeof utf8);
        printf("  %d: %s\n", (int)line, utf8);
    }

    printf("\nEnglish catalogue (quoted, spaces kept):\n");
    for (int i = 0; i < CatalogueMessageCount(); ++i) {
        uint16_t n = 0;
        if (CatalogueMessage(i, 9, &n, utf8, sizeof utf8)) printf("  %3u  \"%s\"\n", (unsigned)n, utf8);
    }
    return 0;
}
