/* SPDX-License-Identifier: MIT */
/*
 * A minimal Kantelor host in plain C: it loads the instrument module
 * (libkantelor.so) and the reference mathematics and part modules with
 * dlopen, describes an RC low-pass itself, opens the instrument's window
 * from its GLib main loop, prints every log line it is sent and the run's
 * start and end, and stops when the window is closed (or, with
 * --quit-after-run, when a run has ended at its end time).
 *
 *   host-c [--module FILE] [--module-dir DIR] [--quit-after-run]
 *
 * The defaults are the installed files the build found (CMake package or
 * pkg-config). docs/hosting.md walks through this file.
 */
#include <kantelor/abi.h>

#include <glib.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef KANTELOR_MODULE_FILE
#define KANTELOR_MODULE_FILE "libkantelor.so"
#endif
#ifndef KANTELOR_MODULE_DIR
#define KANTELOR_MODULE_DIR "."
#endif

/* ---- Conventions of the reference world (its modules' own header). ---- */
#define ID_INSTRUMENT 0x4B414E54u /* "Ins", what the host calls kantelor.dll */
#define ID_GROUND     KAN_BASE_COMPO_ID
#define ID_MATHS      0x4B41004Du
#define ID_RESISTOR   0x4B410052u
#define ID_CAPACITOR  0x4B410043u
#define ID_VSOURCE    0x4B410056u
#define CELL_VALUE 0 /* R ohms, C farads, V the source kind */
#define CELL_ARG0  2 /* V: the source's numbers from here on */
#define CELL_TIMEBASE 17 /* the instrument's saved dial positions */
#define CELL_DIV 18
#define CELL_SENSITIVITY 19
#define PARAM_COUNT 20

/* ---- Dynamic arrays: a 16-byte header before the first element. ---- */
static void *NewArray(int64_t count, size_t size) {
    KanArrayHeader *h = calloc(1, sizeof *h + (size_t)count * size);
    if (h == NULL) {
        fprintf(stderr, "host-c: out of memory\n");
        exit(1);
    }
    h->refCount = 1;
    h->count = count;
    return h + 1;
}

/* ---- The host's main window: a record whose first field is send. ---- */
typedef struct HostWindow {
    WindowPort port;
    GThread *ui;    /* the thread that runs the main loop */
    GMainLoop *loop;
    int quitAfterRun;
    int runLines; /* start and end lines seen */
} HostWindow;

/* A message from another thread, handed to the UI thread and waited for. */
typedef struct Job {
    HostWindow *host;
    uint32_t msg;
    uintptr_t wparam;
    intptr_t lparam;
    intptr_t result;
    int done;
    GMutex mutex;
    GCond cond;
} Job;

static gboolean Quit(gpointer loop) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

static intptr_t Handle(HostWindow *host, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    switch (msg) {
    case KAN_HOST_LOG_BUFFER: /* wparam units asked for: a buffer of ours, freed on release */
        return (intptr_t)calloc(wparam > KAN_HOST_LOG_UNITS ? wparam : KAN_HOST_LOG_UNITS, sizeof(char16_t));
    case KAN_HOST_LOG_TAKE: { /* the line in the buffer, 0-terminated UTF-16 */
        char *line = g_utf16_to_utf8((const gunichar2 *)wparam, -1, NULL, NULL, NULL);
        printf("log: %s\n", line ? line : "(not UTF-16)");
        g_free(line);
        /* A run's start and end lines are of their own kind, one pair a run. */
        if (lparam == KAN_LOG_KIND_RUN && ++host->runLines % 2 == 0) {
            printf("run ended\n");
            /* The run's thread is still returning from this very call: the
             * process may end only once it has. */
            if (host->quitAfterRun) g_timeout_add(500, Quit, host->loop);
        }
        fflush(stdout);
        return 1;
    }
    case KAN_HOST_LOG_RELEASE:
        free((void *)wparam);
        return 0;
    case KAN_HOST_RUN_STATE: /* the host's activity lamp, for a journalled run */
        printf("activity %s\n", wparam ? "on" : "off");
        fflush(stdout);
        return 0;
    case KAN_HOST_WINDOW:
        if (wparam == KAN_HOST_WINDOW_WPARAM) {
            printf("window %s\n", lparam == KAN_HOST_WINDOW_OPENING ? "opening" : "closed");
            fflush(stdout);
            if (lparam == KAN_HOST_WINDOW_CLOSED) g_main_loop_quit(host->loop);
        }
        return 0;
    default:
        return 0;
    }
}

static gboolean HandleJob(gpointer data) {
    Job *job = data;
    intptr_t r = Handle(job->host, job->msg, job->wparam, job->lparam);
    g_mutex_lock(&job->mutex);
    job->result = r;
    job->done = 1;
    g_cond_signal(&job->cond);
    g_mutex_unlock(&job->mutex);
    return G_SOURCE_REMOVE;
}

/* Synchronous, from any thread: the run's thread sends its log lines too. */
static intptr_t Send(WindowPort *self, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    HostWindow *host = (HostWindow *)self;
    if (g_thread_self() == host->ui) return Handle(host, msg, wparam, lparam);
    Job job = {host, msg, wparam, lparam, 0, 0, {0}, {0}};
    g_mutex_init(&job.mutex);
    g_cond_init(&job.cond);
    g_main_context_invoke(NULL, HandleJob, &job);
    g_mutex_lock(&job.mutex);
    while (!job.done) g_cond_wait(&job.cond, &job.mutex);
    g_mutex_unlock(&job.mutex);
    g_mutex_clear(&job.mutex);
    g_cond_clear(&job.cond);
    return job.result;
}

/* ---- Modules. ---- */
typedef struct Module {
    const char *file;     /* in the module folder, or the instrument's own path */
    const char16_t *name; /* the module table's logical name */
    uint32_t id;
} Module;

/* The mathematics module before the instrument: the instrument's scan of
 * the table stops at its own entry. */
static const Module kModules[] = {
    {"libpart_base.so", u"base.dll", ID_GROUND},
    {"libtorvanel.so", u"torvanel.dll", ID_MATHS},
    {NULL, u"kantelor.dll", ID_INSTRUMENT},
    {"libpart_vsource.so", u"vsource.dll", ID_VSOURCE},
    {"libpart_resistor.so", u"resistor.dll", ID_RESISTOR},
    {"libpart_capacitor.so", u"capacitor.dll", ID_CAPACITOR},
};
#define MODULE_COUNT (sizeof kModules / sizeof kModules[0])

static void Text(char16_t *cell, size_t capacity, const char *ascii) {
    for (size_t i = 0; i < capacity && ascii[i] != 0; ++i) cell[i] = (char16_t)ascii[i];
}

/* ---- The circuit: V1 in 0 SIN(0 5 200), R1 in out 1k, C1 out 0 1u, the
 * scope across out and 0, and one ground. ---- */
enum { V1, R1, C1, SCOPE, GND, COMPONENT_COUNT };

typedef struct Pin {
    int component, pin;
} Pin;

/* Each net is a ring: every pin names the next pin of its net. */
static void Link(AComposant *a, const Pin *net, int size) {
    for (int k = 0; k < size; ++k) {
        const Pin here = net[k], next = net[(k + 1) % size];
        TBorne *b = &a[here.component].RBorne[here.pin];
        b->LienCode = a[next.component].RComposant;
        b->LienRang = a[next.component].RangCompo;
        b->LienBorne = (uint8_t)next.pin;
    }
}

static AComposant *Circuit(void) {
    static const struct {
        uint32_t id;
        const char *type;
        int pins;
    } kinds[COMPONENT_COUNT] = {{ID_VSOURCE, "V", 2}, {ID_RESISTOR, "R", 2}, {ID_CAPACITOR, "C", 2},
                                {ID_INSTRUMENT, "Ins", 2}, {ID_GROUND, "Gnd", 1}};
    AComposant *a = NewArray(COMPONENT_COUNT, sizeof *a);
    for (int i = 0; i < COMPONENT_COUNT; ++i) {
        a[i].RComposant = kinds[i].id;
        a[i].RangCompo = 1; /* each is the first of its type: V1, R1, ... */
        a[i].RX = i * 24;
        a[i].BX = a[i].BY = 16;
        a[i].RNbBorn = (uint16_t)kinds[i].pins;
        a[i].RBorne[0].BorneX = 8;
        a[i].RBorne[1].BorneX = 8;
        a[i].RBorne[1].BorneY = 15;
        Text(a[i].RTypCompo, KAN_TYPE_TEXT_LEN, kinds[i].type);
    }
    Text(a[V1].ADonne[CELL_VALUE], KAN_CELL_LEN, "SIN");
    Text(a[V1].ADonne[CELL_ARG0], KAN_CELL_LEN, "0");
    Text(a[V1].ADonne[CELL_ARG0 + 1], KAN_CELL_LEN, "5");
    Text(a[V1].ADonne[CELL_ARG0 + 2], KAN_CELL_LEN, "200");
    Text(a[R1].ADonne[CELL_VALUE], KAN_CELL_LEN, "1k");
    Text(a[C1].ADonne[CELL_VALUE], KAN_CELL_LEN, "1u");
    /* The window opens at 1 ms and 1 V per division. */
    Text(a[SCOPE].ADonne[CELL_TIMEBASE], KAN_CELL_LEN, "12");
    Text(a[SCOPE].ADonne[CELL_DIV], KAN_CELL_LEN, "0");
    Text(a[SCOPE].ADonne[CELL_SENSITIVITY], KAN_CELL_LEN, "5");

    const Pin in[] = {{V1, 0}, {R1, 0}};
    const Pin out[] = {{R1, 1}, {C1, 0}, {SCOPE, 0}};
    const Pin ground[] = {{V1, 1}, {C1, 1}, {SCOPE, 1}, {GND, 0}};
    Link(a, in, 2);
    Link(a, out, 3);
    Link(a, ground, 4);
    return a;
}

/* The run parameters: SPICE's tolerances and the instrument's defaults. */
static double *Parameters(void) {
    double *p = NewArray(PARAM_COUNT, sizeof *p);
    p[KAN_PARAM_DIV_SECONDS] = 1e-3;
    p[KAN_PARAM_ITERATIONS] = 50;
    p[KAN_PARAM_SUBSTEPS] = 256;
    p[KAN_PARAM_PRECISION] = 1e-6;
    p[KAN_PARAM_JOURNAL] = KAN_PARAM_JOURNAL_ON;
    p[KAN_PARAM_AUTO] = 1;
    p[11] = 1e-3;  /* RELTOL */
    p[12] = 1e-12; /* ABSTOL */
    p[13] = 1e-6;  /* VNTOL */
    p[14] = 7;     /* TRTOL */
    p[15] = 1e-14; /* CHGTOL */
    return p;
}

/* The instrument's entry points this host calls (abi.h declares them). */
typedef void PElectroFn(uint64_t application, uint64_t hostWindow, uint16_t language, PTabd modules);
typedef uint8_t MakeCompoFn(uint64_t ignored, uint16_t index, PPTa components, uint64_t ignored2,
                            uint64_t ignored3, uint64_t ignored4, uint16_t language);
typedef uint8_t ChangeCompoFn(uint64_t application, uint16_t index, uint16_t lastIndex, PPTa components,
                              PTabd modules, PPTp parameters, uint16_t language);

/* What the idle callback needs to open the window. */
typedef struct Open {
    ChangeCompoFn *changeCompo;
    PTAc components;
    TabDll modules;
    PTPa parameters;
} Open;

static gboolean OpenWindow(gpointer data) {
    Open *o = data;
    /* From inside the loop: the module makes its QApplication here and Qt's
     * GLib dispatcher runs the window from this loop. */
    o->changeCompo(0, SCOPE, COMPONENT_COUNT - 1, &o->components, &o->modules, &o->parameters, 9);
    if ((o->components[SCOPE].RInterdit & 1) == 0) {
        fprintf(stderr, "host-c: the instrument opened no window (see the log line above)\n");
        exit(1);
    }
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
    const char *moduleFile = KANTELOR_MODULE_FILE, *moduleDir = KANTELOR_MODULE_DIR;
    int quitAfterRun = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--module") == 0 && i + 1 < argc) {
            moduleFile = argv[++i];
        } else if (strcmp(argv[i], "--module-dir") == 0 && i + 1 < argc) {
            moduleDir = argv[++i];
        } else if (strcmp(argv[i], "--quit-after-run") == 0) {
            quitAfterRun = 1;
        } else {
            fprintf(stderr, "usage: host-c [--module FILE] [--module-dir DIR] [--quit-after-run]\n");
            return 2;
        }
    }

    /* 1. Load every module; the table holds the dlopen handles. */
    TabDll table = NewArray(MODULE_COUNT, sizeof *table);
    void *instrument = NULL;
    for (size_t m = 0; m < MODULE_COUNT; ++m) {
        char path[4096];
        if (kModules[m].file == NULL) {
            snprintf(path, sizeof path, "%s", moduleFile);
        } else {
            snprintf(path, sizeof path, "%s/%s", moduleDir, kModules[m].file);
        }
        void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (h == NULL) {
            fprintf(stderr, "host-c: cannot load %s: %s\n", path, dlerror());
            return 1;
        }
        if (kModules[m].id == ID_INSTRUMENT) instrument = h;
        for (int k = 0; k < KAN_MODULE_NAME_LEN && kModules[m].name[k] != 0; ++k) table[m].Name[k] = kModules[m].name[k];
        table[m].Handle = (uint64_t)(uintptr_t)h;
        table[m].Composant = kModules[m].id;
    }

    /* 2. The entry points of the instrument. */
    /* dlsym gives an object pointer; POSIX guarantees it holds a function's
     * address, which ISO C lets through memcpy only. */
    PElectroFn *pelectro;
    MakeCompoFn *makeCompo;
    Open open = {NULL, Circuit(), table, Parameters()};
    void *address = dlsym(instrument, "PElectro");
    memcpy(&pelectro, &address, sizeof address);
    address = dlsym(instrument, "MakeCompo");
    memcpy(&makeCompo, &address, sizeof address);
    address = dlsym(instrument, "ChangeCompo");
    memcpy(&open.changeCompo, &address, sizeof address);
    if (pelectro == NULL || makeCompo == NULL || open.changeCompo == NULL) {
        fprintf(stderr, "host-c: %s lacks PElectro, MakeCompo or ChangeCompo\n", moduleFile);
        return 1;
    }

    /* 3. Initialise the instrument with the host window and the table, and
     * place the scope. */
    HostWindow host = {{Send}, g_thread_self(), g_main_loop_new(NULL, FALSE), quitAfterRun, 0};
    pelectro(0, (uint64_t)(uintptr_t)&host.port, 9, &open.modules);
    makeCompo(0, SCOPE, &open.components, 0, 0, 0, 9);

    /* 4. Open the window from the main loop, and run it. */
    g_idle_add(OpenWindow, &open);
    g_main_loop_run(host.loop);
    printf("host-c: done\n");
    fflush(stdout);
    /* Modules stay loaded and arrays alive: the instrument's threads and
     * windows may still refer to them until the process ends. */
    return 0;
}
