/* SPDX-License-Identifier: GPL-3.0-or-later */
/* Loading the instrument module the way a host written in C does: dlopen,
 * then each of the sixteen entry points by name. Only the public header is
 * used. */
#ifndef KANTELOR_PROBE_LIB_H
#define KANTELOR_PROBE_LIB_H

#include <kantelor/abi.h>

typedef struct Module {
    void *handle;
    void (*PElectro)(uint64_t, uint64_t, uint16_t, PTabd);
    uint16_t (*GetTypOp)(void);
    void (*Identity)(uint8_t *, int32_t, uint8_t *, int32_t, uint8_t *, int32_t, uint8_t *, int32_t,
                     uint8_t *, int32_t);
    void (*InitFlag)(AComposant *);
    void (*PointCompo)(AComposant *);
    void (*GetCompo)(char16_t *, int32_t, uint16_t, uint16_t);
    void (*DonneCompo)(uint64_t *, AComposant *, uint8_t);
    void (*ImagCompo)(uint32_t, uint64_t *, uint16_t);
    void (*SupImage)(uint64_t *);
    uint8_t (*MakeCompo)(uint64_t, uint16_t, PPTa, uint64_t, uint64_t, uint64_t, uint16_t);
    uint8_t (*ChangeCompo)(uint64_t, uint16_t, uint16_t, PPTa, PTabd, PPTp, uint16_t);
    void (*CtlValCompo)(uint64_t, uint32_t, uint32_t, uint16_t);
    uint8_t (*PrintCompo)(uint64_t, char16_t *, int32_t, int32_t, uint16_t, uint64_t, uint64_t *,
                          double *, uint8_t *);
    TRInCompo RInCompo;
    TInitParCompo InitParCompo;
    TCalCompo CalCompo;
} Module;

/* Loads the library at path and looks up every entry point; prints what is
 * missing to stderr and returns 0 when anything is. */
int LoadModule(const char *path, Module *m);

/* A zero-filled dynamic array in the shared layout, and its release. */
void *NewArray(int64_t count, size_t elementSize);
void FreeArray(void *first);

/* UTF-16 text as UTF-8 into out (at most cap - 1 bytes, terminated). */
void Utf8(const char16_t *text, char *out, size_t cap);

/* A length-prefixed identity text as a C string. */
void Prefixed(const uint8_t *buffer, char *out, size_t cap);

#endif
