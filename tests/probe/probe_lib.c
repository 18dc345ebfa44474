/* SPDX-License-Identifier: GPL-3.0-or-later */
#include "probe_lib.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* POSIX's way of turning dlsym's result into a function pointer without the
 * object-to-function conversion that ISO C leaves undefined. */
#define LOOKUP(m, name, ok)                                                  \
    do {                                                                     \
        void *sym = dlsym((m)->handle, #name);                               \
        if (sym == NULL) {                                                   \
            fprintf(stderr, "entry point %s not found\n", #name);            \
            (ok) = 0;                                                        \
        }                                                                    \
        memcpy(&(m)->name, &sym, sizeof sym);                                \
    } while (0)

/* Returns 1 only if the library opened and each lookup below succeeded. The name given to LOOKUP
   serves both as the exported symbol and as the Module member, so the two must be spelled alike. */
int LoadModule(const char *path, Module *m) {
    /* Cleared first, so a failed dlopen leaves the caller with null pointers rather than stack
       contents. */
    memset(m, 0, sizeof *m);
    /* RTLD_NOW resolves the library's undefined functions here, so a missing dependency is
       reported by dlerror instead of stopping a later call. RTLD_LOCAL keeps its symbols from
       satisfying libraries loaded afterwards. */
    m->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (m->handle == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 0;
    }
    /* The lookups only ever clear ok, and none returns early, so one run prints every missing
       name. */
    int ok = 1;
    LOOKUP(m, PElectro, ok);
    LOOKUP(m, GetTypOp, ok);
    LOOKUP(m, Identity, ok);
    LOOKUP(m, InitFlag, ok);
    LOOKUP(m, PointCompo, ok);
    LOOKUP(m, GetCompo, ok);
    LOOKUP(m, DonneCompo, ok);
    LOOKUP(m, ImagCompo, ok);
    LOOKUP(m, SupImage, ok);
    LOOKUP(m, MakeCompo, ok);
    LOOKUP(m, ChangeCompo, ok);
    LOOKUP(m, CtlValCompo, ok);
    LOOKUP(m, PrintCompo, ok);
    LOOKUP(m, RInCompo, ok);
    LOOKUP(m, InitParCompo, ok);
    LOOKUP(m, CalCompo, ok);
    return ok;
}

/* The caller gets the address of the first element, not of the block, so release must go through
   FreeArray. The count starts at one reference. */
void *NewArray(int64_t count, size_t elementSize) {
    /* One block holds the header and then the elements: three doubles take 16 + 24 = 40 bytes.
       calloc supplies the zero fill. */
    KanArrayHeader *h = calloc(1, sizeof *h + (size_t)count * elementSize);
    if (h == NULL) return NULL;
    h->refCount = 1;
    h->count = count;
    return h + 1;
}

/* Steps back over the header to the address calloc returned. refCount is not consulted: the block
   goes at once. */
void FreeArray(void *first) {
    if (first != NULL) free((KanArrayHeader *)first - 1);
}

void Utf8(const char16_t *text, char *out, size_t cap) {
    size_t n = 0;
    for (; *text != 0; ++text) {
        uint32_t cp = *text;
        /* Reading text[1] stays within the text, because the current unit is not the terminator. */
        if (cp >= 0xD800 && cp <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
            /* Each half carries ten bits: D83D DD0C gives 0x10000 + 0xF400 + 0x10C = 0x1F50C,
               written below as F0 9F 94 8C. */
            cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t)(text[1] - 0xDC00);
            ++text;
        }
        unsigned char b[4];
        size_t len;
        if (cp < 0x80) {
            b[0] = (unsigned char)cp, len = 1;
        } else if (cp < 0x800) {
            b[0] = (unsigned char)(0xC0 | (cp >> 6)), b[1] = (unsigned char)(0x80 | (cp & 0x3F)), len = 2;
        } else if (cp < 0x10000) {
            b[0] = (unsigned char)(0xE0 | (cp >> 12)), b[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
            b[2] = (unsigned char)(0x80 | (cp & 0x3F)), len = 3;
        } else {
            b[0] = (unsigned char)(0xF0 | (cp >> 18)), b[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
            b[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F)), b[3] = (unsigned char)(0x80 | (cp & 0x3F));
            len = 4;
        }
        /* Tests the whole sequence plus the terminator, so a full buffer ends between characters
           and never inside one. */
        if (n + len + 1 > cap) break;
        memcpy(out + n, b, len);
        n += len;
    }
    if (cap > 0) out[n] = 0;
}

/* Byte 0 is the length and the text follows without a terminator: 3, 'a', 'b', 'c' becomes "abc",
   or "ab" when cap is 3. cap must be at least 1. */
void Prefixed(const uint8_t *buffer, char *out, size_t cap) {
    size_t n = buffer[0];
    if (n + 1 > cap) n = cap - 1;
    memcpy(out, buffer + 1, n);
    out[n] = 0;
}
