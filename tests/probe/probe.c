/* SPDX-License-Identifier: GPL-3.0-or-later */
/* C probe: loads libkantelor.so as a C host does and drives all sixteen entry
 * points, without a QApplication.
 *   kantelor_probe_test <path of libkantelor.so>
 * Exit status 0 when every check holds. */
#include "probe_lib.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Calls the library's entry points from plain C, using arrays, text buffers and a host window
   record that the probe itself owns. main fills a Module with LoadModule and hands it to one probe
   function after another. Buffers and fields are often preset with marker values, so that the
   checks show both what a call wrote and what it left alone. Failed checks add up in this counter,
   which decides the exit status. */
static int failures;

/* A failed check is counted and the function goes on, so a pointer that is used later needs its
   own test and return after the CHECK. The do-while makes the macro a single statement, usable in
   an if without braces. */
#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                          \
        }                                                                        \
    } while (0)

/* Stops at the first difference or at the end of a. The final comparison then tells "Ins" from
   "Inst", where 0 meets 't'. */
static int SameText(const char16_t *a, const char16_t *b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

/* The host's main window: records the messages it is sent. */
typedef struct Host {
    WindowPort port; /* first: the handle is this record's address */
    int count;
    uint32_t msg[16];
    uintptr_t wparam[16];
    intptr_t lparam[16];
    char16_t buffer[KAN_HOST_LOG_UNITS];
} Host;

static intptr_t HostSend(WindowPort *self, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    Host *h = (Host *)self;
    /* After sixteen messages nothing more is recorded, though each is still answered, so a count
       of 16 means sixteen or more. */
    if (h->count < 16) {
        h->msg[h->count] = msg, h->wparam[h->count] = wparam, h->lparam[h->count] = lparam;
        ++h->count;
    }
    /* Only the buffer request has a useful answer; the other messages get 0. */
    return msg == KAN_HOST_LOG_BUFFER ? (intptr_t)h->buffer : 0;
}

static void ProbeIdentity(const Module *m) {
    /* One length byte and up to 255 characters for each string. */
    uint8_t b[5][256];
    char s[5][256];
    /* 0xEE marks bytes that the call has not written. */
    memset(b, 0xEE, sizeof b);
    m->Identity(b[0], 255, b[1], 255, b[2], 255, b[3], 255, b[4], 255);
    for (int i = 0; i < 5; ++i) Prefixed(b[i], s[i], sizeof s[i]);
    CHECK(strcmp(s[0], "Vimblet") == 0);
    CHECK(strcmp(s[1], "Qev") == 0);
    CHECK(strcmp(s[2], "V16.0") == 0);
    CHECK(strlen(s[3]) > 0);
    CHECK(strcmp(s[4], "Kantelor") == 0);
    memset(b, 0xEE, sizeof b);
    /* The capacity counts characters without the length byte: 3 cuts "Vimblet" to "Vim" and leaves
       byte 4 alone, and 0 writes only a zero length. Null destinations must be accepted. */
    m->Identity(b[0], 3, b[1], 0, NULL, 255, NULL, 255, NULL, 255);
    CHECK(b[0][0] == 3 && memcmp(b[0] + 1, "Vim", 3) == 0 && b[0][4] == 0xEE);
    CHECK(b[1][0] == 0 && b[1][1] == 0xEE);
}

static void ProbeNames(const Module *m) {
    /* Languages 12 and 7 have their own names; 9, 1033 and 0 all give the English one. */
    static const struct {
        uint16_t language;
        const char16_t *name;
    } names[] = {{9, u"Small oscilloscope"}, {12, u"Petit Oscilloscope"},
                 {7, u"Kleines Oszilloskop"}, {1033, u"Small oscilloscope"}, {0, u"Small oscilloscope"}};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        char16_t buf[64];
        m->GetCompo(buf, 64, names[i].language, 0);
        CHECK(SameText(buf, names[i].name));
    }
    char16_t small[4] = {u'#', u'#', u'#', u'#'};
    /* Here the capacity includes the terminator: 3 gives "Sm" and a zero, and the fourth unit
       keeps its '#'. */
    m->GetCompo(small, 3, 9, 0);
    CHECK(small[0] == u'S' && small[1] == u'm' && small[2] == 0 && small[3] == u'#');
    /* Capacity 0 writes nothing, not even a terminator, so the 'S' from the call before is still
       there. */
    m->GetCompo(small, 0, 9, 0);
    CHECK(small[0] == u'S');
    m->CtlValCompo(0, 0, 0, 9);
}

static void ProbeComponent(const Module *m) {
    AComposant *comps = NewArray(2, sizeof(AComposant));
    PTAc var = comps;
    CHECK(comps != NULL);
    if (comps == NULL) return;
    /* Two leftovers with opposite fates: MakeCompo must clear the rest of the type name but keep
       the terminal's link code. */
    comps[1].RTypCompo[5] = u'x';
    comps[1].RBorne[0].LienCode = 99;
    CHECK(m->MakeCompo(0, 1, &var, 0, 0, 0, 9) == 1);
    CHECK(SameText(comps[1].RTypCompo, u"Ins") && comps[1].RTypCompo[5] == 0);
    CHECK(comps[1].RInterdit == 384);
    CHECK(comps[1].BX == 16 && comps[1].BY == 16 && comps[1].RNbBorn == 2);
    CHECK(comps[1].RBorne[0].BorneX == 8 && comps[1].RBorne[0].BorneY == 0);
    CHECK(comps[1].RBorne[1].BorneX == 8 && comps[1].RBorne[1].BorneY == 15);
    CHECK(comps[1].RBorne[0].LienCode == 99);
    CHECK(m->MakeCompo(0, 2, &var, 0, 0, 0, 9) == 1); /* outside the array */
    /* The flags are replaced, not merged: keeping the 1 would give 385. */
    comps[0].RInterdit = 1;
    m->InitFlag(&comps[0]);
    CHECK(comps[0].RInterdit == 384);
    /* MakeCompo was not called for index 0, so this terminal position does not come from there. */
    m->PointCompo(&comps[0]);
    CHECK(comps[0].RBorne[1].BorneY == 15);

    uint64_t bitmap = 0;
    m->DonneCompo(&bitmap, &comps[0], 1);
    CHECK(bitmap != 0);
    if (bitmap != 0) {
        /* The handle is the bitmap's address carried in a 64-bit integer. */
        PlatformBitmap *b = (PlatformBitmap *)(uintptr_t)bitmap;
        CHECK(b->width == 16 && b->height == 16);
        /* Opaque red, the mark in the picture's top left corner. */
        CHECK(KanBitmapPixels(b)[0] == 0xFFFF0000u);
    }
    m->SupImage(&bitmap);
    CHECK(bitmap == 0);
    m->ImagCompo(0, &bitmap, 0);
    CHECK(bitmap != 0);
    m->SupImage(&bitmap);
    CHECK(bitmap == 0);
    /* The handle is already 0 here, and a repeated release must be accepted. */
    m->SupImage(&bitmap);
    FreeArray(comps);
}

static void ProbePrintout(const Module *m) {
    char16_t buf[600];
    char text[600];
    /* Preset to 5, a value none of the lines yields, so that the outputs show whether they were
       written. */
    uint64_t v8 = 5;
    double v = 5;
    uint8_t last = 5;
    CHECK(m->PrintCompo(0, buf, 600, 0, 9, 0, &v8, &v, &last) == 0);
    CHECK(SameText(buf, u"Components Brimadel: Small oscilloscope:"));
    CHECK(v8 == 0 && v == -1.0 && last == 0);
    CHECK(m->PrintCompo(0, buf, 600, 1, 9, 0, &v8, &v, &last) == 0);
    Utf8(buf, text, sizeof text);
    /* 19 is the length of this head and 8 that of " Vimblet", so a text longer than 27 must have
       something between them. */
    CHECK(strncmp(text, "Kantelor Qev V16.0 ", 19) == 0);
    CHECK(strlen(text) > 27 && strcmp(text + strlen(text) - 8, " Vimblet") == 0);
    CHECK(last == 0);
    buf[0] = u'#';
    v8 = 5, v = 5;
    CHECK(m->PrintCompo(0, buf, 600, 2, 9, 0, &v8, &v, &last) == 0);
    CHECK(last == 1 && buf[0] == u'#' && v8 == 5 && v == 5);
}

static void ProbeBranch(const Module *m) {
    CHECK(m->RInCompo(0, NULL, NULL, NULL) == 1);
    RComposant *branches = NewArray(2, sizeof(RComposant));
    PTRc var = branches;
    CHECK(branches != NULL);
    if (branches == NULL) return;
    /* The serial number is raised first and then stored in the branch: 10 becomes 11, and the next
       call gives 12. */
    uint16_t index = 1, serial = 10;
    CHECK(m->InitParCompo(0, 3, &index, NULL, &var, NULL, &serial, NULL, 9, NULL, 1) == 1);
    CHECK(index == 1 && serial == 11);
    CHECK(branches[1].RComposant == KAN_BASE_COMPO_ID && branches[1].RNumCompo == 2);
    CHECK(branches[1].AffiCompo == 3 && branches[1].RangCompo == 11 && branches[1].RNbBorn == 2);
    CHECK(branches[1].RABorn[0] == 0 && branches[1].RABorn[1] == 1);
    CHECK(branches[1].RDonne[0] == 1.0E15 && branches[1].RDonne[1] == 0);
    index = 0;
    CHECK(m->InitParCompo(0, 3, &index, NULL, &var, NULL, &serial, NULL, 9, NULL, 1) == 1);
    CHECK(branches[0].RangCompo == 12);
    /* The array holds indexes 0 and 1, so the call returns 0 and uses up no serial number. */
    index = 2;
    CHECK(m->InitParCompo(0, 3, &index, NULL, &var, NULL, &serial, NULL, 9, NULL, 1) == 0);
    CHECK(serial == 12);
    CHECK(m->CalCompo(5, NULL, &var, 9, NULL, 0, NULL, NULL, NULL, NULL, 0, NULL, NULL, 0, 0, 0, 1, NULL,
                      0, NULL, NULL, NULL, 1) == 1);
    FreeArray(branches);
}

static void ProbeOpening(const Module *m) {
    static Host host; /* static: the module keeps the address as its host window */
    /* Clears the send routine as well, so the port is set only afterwards. */
    memset(&host, 0, sizeof host);
    host.port.send = HostSend;

    TabLibDll *modules = NewArray(3, sizeof(TabLibDll));
    AComposant *comps = NewArray(1, sizeof(AComposant));
    double *params = NewArray(20, sizeof(double));
    CHECK(modules != NULL && comps != NULL && params != NULL);
    if (modules == NULL || comps == NULL || params == NULL) return;
    const char16_t *names[3] = {u"TORVANEL.DLL", u"kantelor.dll", u"other.dll"};
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; names[i][k] != 0; ++k) modules[i].Name[k] = names[i][k];
        modules[i].Handle = 0x1000u + (uint64_t)i;
        /* A marker: PElectro must reset this field in the module's own entry and leave its
           neighbours at 5. */
        modules[i].Divers = 5;
    }
    PTabd modulesVar = &modules;
    m->PElectro(0, (uint64_t)(uintptr_t)&host.port, 12, modulesVar);
    CHECK(modules[1].Divers == 0 && modules[0].Divers == 5 && modules[2].Divers == 5);
    /* Taking the host's handle must not send it anything yet. */
    CHECK(host.count == 0);

    PTAc compsVar = comps;
    PTPa paramsVar = params;
    comps[0].RInterdit = 384;
    CHECK(m->ChangeCompo(0, 0, 0, &compsVar, modulesVar, &paramsVar, 9) == 0);
    /* The flags hold 384 before and after, since no window stays open without a QApplication. */
    CHECK(comps[0].RInterdit == 384);
    /* Opening, the log line of why there is no window (its three steps), closed. */
    CHECK(host.count == 5);
    CHECK(host.msg[0] == KAN_HOST_WINDOW && host.wparam[0] == KAN_HOST_WINDOW_WPARAM && host.lparam[0] == KAN_HOST_WINDOW_OPENING);
    CHECK(host.msg[1] == KAN_HOST_LOG_BUFFER && host.msg[2] == KAN_HOST_LOG_TAKE && host.msg[3] == KAN_HOST_LOG_RELEASE);
    CHECK(host.msg[4] == KAN_HOST_WINDOW && host.wparam[4] == KAN_HOST_WINDOW_WPARAM && host.lparam[4] == KAN_HOST_WINDOW_CLOSED);

    /* Handle 0 replaces the stored address, and a null module list must be accepted with it. */
    m->PElectro(0, 0, 9, NULL); /* the host window goes before this record does */
    FreeArray(modules);
    FreeArray(comps);
    FreeArray(params);
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : KANTELOR_LIBRARY;
    Module m;
    /* The probes call through the pointers in m, so a failed load ends the program here. */
    if (!LoadModule(path, &m)) return 1;
    CHECK(m.GetTypOp() == 4);
    ProbeIdentity(&m);
    ProbeNames(&m);
    ProbeComponent(&m);
    ProbePrintout(&m);
    ProbeBranch(&m);
    ProbeOpening(&m);
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
