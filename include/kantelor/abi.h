/* SPDX-License-Identifier: MIT */
/*
 * Kantelor binary interface: the records, entry points and handles shared by
 * a host simulator, the instrument module, the component modules and the
 * mathematics module. Valid C11 and C++; every layout is checked below its
 * declaration, because separately built modules read and write these records
 * in place.
 *
 * Conventions: little-endian x86-64, natural alignment, padding written out as
 * named fields. Boolean is one byte (0 = False; readers treat any non-zero
 * byte as True). Texts are UTF-16 (char16_t).
 */
#ifndef KANTELOR_ABI_H
#define KANTELOR_ABI_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
#define KAN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define KAN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if defined(__GNUC__)
#define KANTELOR_API __attribute__((visibility("default")))
#else
#define KANTELOR_API
#endif

#define KAN_CHECK_SIZE(type, size) KAN_STATIC_ASSERT(sizeof(type) == (size), #type " size")
#define KAN_CHECK_OFFSET(type, field, off) \
    KAN_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " offset")

/* First private window message number. */
#define KAN_WM_USER 1024u

/* Type identifier of the instrument's probe branch (RNumCompo 2) and of
 * ground branches (RNumCompo 0). */
#define KAN_BASE_COMPO_ID 0x2E808424u

/* ---------------------------------------------------------------------------
 * Numbers of the protocol: the messages, log lines, run parameters and
 * catalogue messages the instrument and its host agree on, each named once
 * here; code uses the names.
 */

/* Messages the instrument sends to its measurement window (synchronous). */
#define KAN_WM_POINT (KAN_WM_USER + 0u) /* wParam: the 32 bits of the point's Single */
#define KAN_WM_LAMP  (KAN_WM_USER + 1u) /* start of a screen step; the window may change Dt */

/* Messages to the host's main window (synchronous). */
#define KAN_HOST_WINDOW      1024u /* an instrument window opens (lParam 0) or closes (1) */
#define KAN_HOST_WINDOW_WPARAM 27u /* the wParam of KAN_HOST_WINDOW */
#define KAN_HOST_WINDOW_OPENING 0  /* lParam: before the window is created */
#define KAN_HOST_WINDOW_CLOSED  1  /* lParam: after RInterdit is set back */
#define KAN_HOST_RUN_STATE   1026u /* a run starts (wParam 1) or ends (0) */
#define KAN_HOST_LOG_TAKE    1028u /* second step of a log line: wParam buffer, lParam kind */
#define KAN_HOST_LOG_BUFFER  1029u /* first step: wParam units asked for; answer: the buffer */
#define KAN_HOST_LOG_RELEASE 1030u /* third step: wParam the buffer, lParam 0 */
#define KAN_HOST_HELP        1034u /* help asked for; lParam the module's table entry */
#define KAN_HOST_LOG_UNITS  10000  /* the wParam of KAN_HOST_LOG_BUFFER */

/* Line kinds: lParam of KAN_HOST_LOG_TAKE. */
#define KAN_LOG_KIND_PLAIN 0
#define KAN_LOG_KIND_RUN   3 /* a run's start and end lines */

/* Log lines read code;module;text. The codes, and the module's name. */
#define KAN_LOG_CODE_MODULE  "0101" /* the run's start and end lines, fixed lines */
#define KAN_LOG_CODE_JOURNAL "0132" /* the journal lines of a run */
#define KAN_LOG_SOURCE       "Kantelor.dll"

/* The number of a fixed line "<entry>=nil, error = N" (an absent entry
 * point of the mathematics module, or no window). */
#define KAN_LOG_ERROR_FLOAT_DIV      1  /* FloatToStrElc, sensitivity and division texts */
#define KAN_LOG_ERROR_FLOAT_POSITION 3  /* FloatToStrElc, position dial */
#define KAN_LOG_ERROR_CYCMAT         6
#define KAN_LOG_ERROR_CALCIRLIN      6
#define KAN_LOG_ERROR_MATHLOCK       8
#define KAN_LOG_ERROR_NEWTON         9
#define KAN_LOG_ERROR_FUNCCOMPO      10
#define KAN_LOG_ERROR_NO_WINDOW      12 /* "Handle=0": the window could not be made */

/* Run parameters: entries of the host's parameter vector (Parms) the
 * instrument reads. The reference world reads more (WORLD_PARAM_*). */
#define KAN_PARAM_VTA          0  /* VTa; start value of every entry of Par2 */
#define KAN_PARAM_DIV_SECONDS  1  /* seconds per division while the time-base dial stands at 0 */
#define KAN_PARAM_ITERATIONS   3  /* rounded up: most Newton iterations per sub-step */
#define KAN_PARAM_SUBSTEPS     4  /* rounded up: most sub-steps per screen step */
#define KAN_PARAM_PRECISION    5  /* convergence precision, VPci */
#define KAN_PARAM_JOURNAL      9  /* KAN_PARAM_JOURNAL_ON switches the run's journal on */
#define KAN_PARAM_AUTO         10 /* not 0: TBlockPar.auto_ */
#define KAN_PARAM_SOLVER       19 /* KAN_PARAM_SOLVER_LINEAR: the linear path, else Newton's */
#define KAN_PARAM_JOURNAL_ON    1.0
#define KAN_PARAM_SOLVER_LINEAR 2.0

/* Catalogue messages of the instrument, with their English texts; language
 * number * 1000 + message is a text's identifier. */
#define KAN_MSG_TOO_FEW_COMPONENTS  1   /* "Less than 3 components" */
#define KAN_MSG_UNKNOWN_DEPENDENT   2   /* "Unknown dependent component" */
#define KAN_MSG_PIN_NOT_DEPENDENT   3   /* "Pin component nondependent" */
#define KAN_MSG_NO_GROUND           4   /* "Miss at least ground" */
#define KAN_MSG_BAD_NODE            5   /* "incorrect top" */
#define KAN_MSG_SCOPE_IN_CYCLE      56  /* "oscillo. in cycle" */
#define KAN_MSG_AT_TIME             57  /* " at time " */
#define KAN_MSG_ALL_SHORTED         101 /* "All the components in short-circuit" */
#define KAN_MSG_CYCLOMATIC_ERROR    102 /* "Error cyclomatic matrix" */
#define KAN_MSG_ASK_STOP            103 /* "Ask stop" */
#define KAN_MSG_POINTS_REACHED      104 /* "Number of points reached" */
#define KAN_MSG_CALCOMPO_ERROR      106 /* "CalCompo error" */
#define KAN_MSG_OK_ERROR            107 /* "Return Ok error:" */
#define KAN_MSG_MEASURE_PARAMETERS  109 /* "Parameters measure;" */
#define KAN_MSG_MAX_FILE_SIZE       110 /* "Max. Size File" */
#define KAN_MSG_MEASURES            111 /* "Measures" */
#define KAN_MSG_RECORD              143 /* " record " */
#define KAN_MSG_TIME_REACHED        145 /* "Time reached" */
#define KAN_MSG_POSITION            158 /* " Pos V " */
#define KAN_MSG_RESET               160 /* "Reset" */
#define KAN_MSG_VALUES              162 /* " values " */
#define KAN_MSG_VOLTS_I             163 /* "Volts I" */
#define KAN_MSG_COMPONENT_NAME      164 /* "Small oscilloscope" */
#define KAN_MSG_POWER               167 /* "Power" */
#define KAN_MSG_OFF                 168 /* "Off" */
#define KAN_MSG_PAUSE               169 /* "Pause" */
#define KAN_MSG_LOG                 177 /* "Log" */
#define KAN_MSG_DIV                 178 /* "Div" */
#define KAN_MSG_PLAY                186 /* "Play" */
#define KAN_MSG_REC                 187 /* "Rec." */
#define KAN_MSG_WINDOW_CAPTION      188 /* "Measure layout " */
#define KAN_MSG_ON                  211 /* "On" */
#define KAN_MSG_START               212 /* "Start " */
#define KAN_MSG_END                 222 /* "End " */
#define KAN_MSG_STANDARD_END        224 /* "Standard end" */
#define KAN_MSG_TOP_ERROR           226 /* "Top error reached " */
#define KAN_MSG_VOLTAGE_CHANNEL     228 /* "Voltage channel I" */

/* ---------------------------------------------------------------------------
 * Dynamic arrays: a pointer to the first element (NULL = empty); the 16 bytes
 * before it are this header. Allocated, grown and freed with malloc, realloc
 * and free applied to the header, by any module.
 */
typedef struct KanArrayHeader {
    uint32_t unused;
    int32_t  refCount; /* below 0: never freed or grown in place */
    int64_t  count;    /* element count */
} KanArrayHeader;
KAN_CHECK_SIZE(KanArrayHeader, 16);
KAN_CHECK_OFFSET(KanArrayHeader, refCount, 4);
KAN_CHECK_OFFSET(KanArrayHeader, count, 8);

/* ---------------------------------------------------------------------------
 * Window handles: the address of a record whose first field is its send
 * routine. send is synchronous: it returns only after the window's owner has
 * handled the message on the window's own thread. It may be called from any
 * thread. A handle of 0 is no window.
 */
typedef struct WindowPort {
    intptr_t (*send)(struct WindowPort *self, uint32_t msg, uintptr_t wparam, intptr_t lparam);
} WindowPort;

/* A bitmap handle is the address of one of these, made with malloc by the
 * module that loads the bitmap and freed with free (SupImage). */
typedef struct PlatformBitmap {
    uint32_t width, height; /* in pixels */
#ifndef __cplusplus
    uint32_t pixels[];      /* width * height entries, rows top to bottom, 0xAARRGGBB */
#endif
} PlatformBitmap;
KAN_CHECK_SIZE(PlatformBitmap, 8);

/* Pixels of a bitmap, usable from C and C++ alike. */
static inline uint32_t *KanBitmapPixels(PlatformBitmap *b) { return (uint32_t *)(void *)(b + 1); }

/* ---------------------------------------------------------------------------
 * Pin or branch terminal (12 bytes).
 */
typedef struct TBorne {
    uint16_t BorneX;    /* position of the pin inside the symbol box */
    uint16_t BorneY;
    uint32_t LienCode;  /* type identifier of what the pin is wired to; 0 = not wired */
    uint16_t LienRang;  /* rank (component) or serial (branch) of the partner */
    uint8_t  LienBorne; /* pin or terminal number on the partner */
    uint8_t  BorneFlag;
} TBorne;
KAN_CHECK_SIZE(TBorne, 12);
KAN_CHECK_OFFSET(TBorne, BorneX, 0);
KAN_CHECK_OFFSET(TBorne, BorneY, 2);
KAN_CHECK_OFFSET(TBorne, LienCode, 4);
KAN_CHECK_OFFSET(TBorne, LienRang, 8);
KAN_CHECK_OFFSET(TBorne, LienBorne, 10);
KAN_CHECK_OFFSET(TBorne, BorneFlag, 11);

#define KAN_TYPE_TEXT_LEN 10
#define KAN_PIN_COUNT 61
#define KAN_CELL_COUNT 20
#define KAN_CELL_LEN 16

/* ---------------------------------------------------------------------------
 * One placed component (6680 bytes, owned by the host).
 */
typedef struct AComposant {
    uint32_t RComposant;                    /* component type identifier (= its module's Composant) */
    uint16_t RNumCompo;
    char16_t RTypCompo[KAN_TYPE_TEXT_LEN];  /* type text, 0-terminated only when shorter */
    uint8_t  pad26[2];
    int32_t  RX;
    int32_t  RY;
    uint16_t BX;                            /* symbol box width */
    uint16_t BY;                            /* symbol box height */
    uint16_t PageCompo;
    uint16_t Rien3;
    uint16_t RangCompo;                     /* rank among the components of its type */
    int16_t  RotationA;
    uint16_t RInterdit;                     /* flags read by the host */
    uint16_t RNbBorn;                       /* pins in use */
    TBorne   RBorne[KAN_PIN_COUNT];         /* pins 0 to 60 */
    uint8_t  RBornS[4880];
    int16_t  Rien2;
    char16_t ADonne[KAN_CELL_COUNT][KAN_CELL_LEN]; /* parameter texts, cells 0 to 19 */
    uint8_t  pad6306[6];
    uint8_t  ADonDll[320];
    int16_t  RInvers;
    uint8_t  PosText;
    uint8_t  TempTag;
    uint8_t  pad6636[4];
    uint64_t RPtrCompo;
    double   TypeEnvCtrl;
    double   TypeRecCtrl;
    uint16_t LgPtr;
    uint16_t RLgPtr;
    uint8_t  pad6668[4];
    uint64_t RPtr;
} AComposant;
KAN_CHECK_SIZE(AComposant, 6680);
KAN_CHECK_OFFSET(AComposant, RComposant, 0);
KAN_CHECK_OFFSET(AComposant, RNumCompo, 4);
KAN_CHECK_OFFSET(AComposant, RTypCompo, 6);
KAN_CHECK_OFFSET(AComposant, RX, 28);
KAN_CHECK_OFFSET(AComposant, RY, 32);
KAN_CHECK_OFFSET(AComposant, BX, 36);
KAN_CHECK_OFFSET(AComposant, BY, 38);
KAN_CHECK_OFFSET(AComposant, PageCompo, 40);
KAN_CHECK_OFFSET(AComposant, Rien3, 42);
KAN_CHECK_OFFSET(AComposant, RangCompo, 44);
KAN_CHECK_OFFSET(AComposant, RotationA, 46);
KAN_CHECK_OFFSET(AComposant, RInterdit, 48);
KAN_CHECK_OFFSET(AComposant, RNbBorn, 50);
KAN_CHECK_OFFSET(AComposant, RBorne, 52);
KAN_CHECK_OFFSET(AComposant, RBornS, 784);
KAN_CHECK_OFFSET(AComposant, Rien2, 5664);
KAN_CHECK_OFFSET(AComposant, ADonne, 5666);
KAN_CHECK_OFFSET(AComposant, ADonDll, 6312);
KAN_CHECK_OFFSET(AComposant, RInvers, 6632);
KAN_CHECK_OFFSET(AComposant, PosText, 6634);
KAN_CHECK_OFFSET(AComposant, TempTag, 6635);
KAN_CHECK_OFFSET(AComposant, RPtrCompo, 6640);
KAN_CHECK_OFFSET(AComposant, TypeEnvCtrl, 6648);
KAN_CHECK_OFFSET(AComposant, TypeRecCtrl, 6656);
KAN_CHECK_OFFSET(AComposant, LgPtr, 6664);
KAN_CHECK_OFFSET(AComposant, RLgPtr, 6666);
KAN_CHECK_OFFSET(AComposant, RPtr, 6672);

/* ---------------------------------------------------------------------------
 * One branch of a run (152 bytes, owned by the simulation thread, filled by
 * the component modules).
 */
#define KAN_LIEN_BY_NAME 999999 /* LienCompo: controlling component named in cell 1 */

typedef struct RComposant {
    uint32_t RComposant; /* type identifier of the module that computes the branch */
    uint16_t RNumCompo;  /* kind of branch within its module */
    uint8_t  pad6[2];
    int32_t  AffiCompo;  /* index of the owner component in the component array */
    int32_t  LienCompo;  /* 0 independent; 999999 by name; else offset to the controlling branch */
    uint16_t RangCompo;  /* serial of the branch in the run */
    uint16_t RNbBorn;    /* terminals, 1 or 2 */
    TBorne   RBorne[2];  /* partner branch terminal of terminals 0 and 1 */
    int16_t  RABorn[2];  /* owner's pin of terminals 0 and 1 */
    int8_t   Sens;
    uint8_t  Rien1[3];
    int32_t  Rien2;
    int16_t  Indice;     /* solver index, -1 for inactive branches */
    uint8_t  Rien3[14];
    double   RDonne[10]; /* branch data read by the mathematics module */
} RComposant;
KAN_CHECK_SIZE(RComposant, 152);
KAN_CHECK_OFFSET(RComposant, RComposant, 0);
KAN_CHECK_OFFSET(RComposant, RNumCompo, 4);
KAN_CHECK_OFFSET(RComposant, AffiCompo, 8);
KAN_CHECK_OFFSET(RComposant, LienCompo, 12);
KAN_CHECK_OFFSET(RComposant, RangCompo, 16);
KAN_CHECK_OFFSET(RComposant, RNbBorn, 18);
KAN_CHECK_OFFSET(RComposant, RBorne, 20);
KAN_CHECK_OFFSET(RComposant, RABorn, 44);
KAN_CHECK_OFFSET(RComposant, Sens, 48);
KAN_CHECK_OFFSET(RComposant, Rien1, 49);
KAN_CHECK_OFFSET(RComposant, Rien2, 52);
KAN_CHECK_OFFSET(RComposant, Indice, 56);
KAN_CHECK_OFFSET(RComposant, Rien3, 58);
KAN_CHECK_OFFSET(RComposant, RDonne, 72);

/* ---------------------------------------------------------------------------
 * One entry of the host's module table (64 bytes).
 */
#define KAN_MODULE_NAME_LEN 17

typedef struct TabLibDll {
    char16_t Name[KAN_MODULE_NAME_LEN]; /* logical file name, compared lower-cased */
    uint8_t  pad34[6];
    uint64_t Handle;                    /* dlopen handle; 0 marks an unused entry */
    uint32_t Composant;                 /* component type identifier the module provides */
    uint16_t Operat;
    uint16_t RangCp;
    uint8_t  Divers;
    uint8_t  Activate;
    uint16_t NbrMaxCompo;
    uint16_t NbrCompo;
    uint8_t  pad62[2];
} TabLibDll;
KAN_CHECK_SIZE(TabLibDll, 64);
KAN_CHECK_OFFSET(TabLibDll, Name, 0);
KAN_CHECK_OFFSET(TabLibDll, Handle, 40);
KAN_CHECK_OFFSET(TabLibDll, Composant, 48);
KAN_CHECK_OFFSET(TabLibDll, Operat, 52);
KAN_CHECK_OFFSET(TabLibDll, RangCp, 54);
KAN_CHECK_OFFSET(TabLibDll, Divers, 56);
KAN_CHECK_OFFSET(TabLibDll, Activate, 57);
KAN_CHECK_OFFSET(TabLibDll, NbrMaxCompo, 58);
KAN_CHECK_OFFSET(TabLibDll, NbrCompo, 60);

/* ---------------------------------------------------------------------------
 * Node record of one branch (128 bytes).
 */
#define KAN_NODE_UNNUMBERED 9999

typedef struct TGest {
    int32_t  Circuit;               /* 1 = in the measured circuit */
    uint16_t Sommet[KAN_PIN_COUNT]; /* node of each terminal; 0 ground, 9999 not yet numbered */
    uint8_t  ZeroPot;               /* False only for an active branch */
    uint8_t  pad127;
} TGest;
KAN_CHECK_SIZE(TGest, 128);
KAN_CHECK_OFFSET(TGest, Circuit, 0);
KAN_CHECK_OFFSET(TGest, Sommet, 4);
KAN_CHECK_OFFSET(TGest, ZeroPot, 126);

/* ---------------------------------------------------------------------------
 * Array and pointer types. A P-prefixed pointer type points at the variable
 * that holds the array, so that the callee can grow or replace it.
 */
typedef AComposant *PTAc;
typedef PTAc *PPTa;
typedef RComposant *PTRc;
typedef PTRc *PPTr;
typedef TabLibDll *TabDll;
typedef TabDll *PTabd;
typedef double *PTPa;
typedef PTPa *PPTp;
typedef double *TI;
typedef TI *TA;  /* rows, each a dynamic array of double */
typedef TA *PTA;

/* CalCompo of every component module (23 parameters). Pointer parameters are
 * the caller's variables (var / out). TCalCompoFn is the function type, which
 * also declares the entry point below, so the two cannot drift apart. */
typedef uint8_t TCalCompoFn(uint16_t Op, PTAc *A, PTRc *R, uint16_t NumLg, TabDll *TBDll,
                            int32_t i, TI *Ai, TI *Vi, double *iq, TI *Vm, int32_t i1,
                            TI *Par, TI *Par2, double Dxt, double Ta, double T, uint8_t Def,
                            char16_t *Ano, int32_t N, TA *TY, int16_t *Ok, PTPa *Parm,
                            int32_t iB);
typedef TCalCompoFn *TCalCompo;

/* The other two calculation entry points every component module exports. */
typedef int32_t TRInCompoFn(uint64_t application, AComposant *component, PTabd modules,
                            PPTp parameters);
typedef uint8_t TInitParCompoFn(uint64_t application, uint16_t index, uint16_t *branchIndex,
                                PPTa components, PPTr branches, PTabd modules, uint16_t *serial,
                                PPTp parameters, uint16_t language, PTPa vector, uint8_t flag);
typedef TRInCompoFn *TRInCompo;
typedef TInitParCompoFn *TInitParCompo;

/* ---------------------------------------------------------------------------
 * Parameter block of a run, passed to the mathematics module (192 bytes).
 */
typedef struct TBlockPar {
    int32_t    Ni;            /* iteration number, from 1 */
    int32_t    j;             /* last active branch index */
    int32_t    l;             /* non-ground nodes */
    uint16_t   JNbrComposant; /* last branch index */
    uint8_t    pad14[2];
    int32_t    iB;            /* sub-steps of the screen step */
    uint8_t    pad20[4];
    double     T;             /* sub-step length, seconds */
    uint8_t    auto_;         /* run parameter 10 is not 0 ("auto" is a keyword) */
    uint8_t    Preci;
    uint8_t    Err;
    uint8_t    pad35[5];
    double     VPci;          /* convergence precision */
    double     Dxt;           /* simulated time solved for, seconds */
    double     VTa;
    uint16_t   NumLg;
    uint8_t    pad66[6];
    PPTa       Pa;
    PPTr       PR;
    PTA        A;             /* branch-node incidence matrix; null for a module with CycLists */
    PTA        C;             /* branch-loop matrix; null for a module with CycLists */
    TI         Par;
    TI         Par2;
    TI         Vm;
    TI         Vj;
    TI         Am;
    TI         Aj;
    PTabd      PD;
    PPTp       Parms;
    TCalCompo *TAdr;          /* dynamic array: CalCompo of each active branch by Indice */
    TGest     *Gest;          /* dynamic array: one node record per branch */
    uint8_t   *Termine;       /* the run's stop-request flag */
} TBlockPar;
KAN_CHECK_SIZE(TBlockPar, 192);
KAN_CHECK_OFFSET(TBlockPar, Ni, 0);
KAN_CHECK_OFFSET(TBlockPar, j, 4);
KAN_CHECK_OFFSET(TBlockPar, l, 8);
KAN_CHECK_OFFSET(TBlockPar, JNbrComposant, 12);
KAN_CHECK_OFFSET(TBlockPar, iB, 16);
KAN_CHECK_OFFSET(TBlockPar, T, 24);
KAN_CHECK_OFFSET(TBlockPar, auto_, 32);
KAN_CHECK_OFFSET(TBlockPar, Preci, 33);
KAN_CHECK_OFFSET(TBlockPar, Err, 34);
KAN_CHECK_OFFSET(TBlockPar, VPci, 40);
KAN_CHECK_OFFSET(TBlockPar, Dxt, 48);
KAN_CHECK_OFFSET(TBlockPar, VTa, 56);
KAN_CHECK_OFFSET(TBlockPar, NumLg, 64);
KAN_CHECK_OFFSET(TBlockPar, Pa, 72);
KAN_CHECK_OFFSET(TBlockPar, PR, 80);
KAN_CHECK_OFFSET(TBlockPar, A, 88);
KAN_CHECK_OFFSET(TBlockPar, C, 96);
KAN_CHECK_OFFSET(TBlockPar, Par, 104);
KAN_CHECK_OFFSET(TBlockPar, Par2, 112);
KAN_CHECK_OFFSET(TBlockPar, Vm, 120);
KAN_CHECK_OFFSET(TBlockPar, Vj, 128);
KAN_CHECK_OFFSET(TBlockPar, Am, 136);
KAN_CHECK_OFFSET(TBlockPar, Aj, 144);
KAN_CHECK_OFFSET(TBlockPar, PD, 152);
KAN_CHECK_OFFSET(TBlockPar, Parms, 160);
KAN_CHECK_OFFSET(TBlockPar, TAdr, 168);
KAN_CHECK_OFFSET(TBlockPar, Gest, 176);
KAN_CHECK_OFFSET(TBlockPar, Termine, 184);

/* ---------------------------------------------------------------------------
 * The sixteen entry points of a component module (the instrument module
 * exports all of them; other component modules export at least RInCompo,
 * InitParCompo and CalCompo). Handles travel as 64-bit integers; ignored
 * parameters take one slot each.
 *
 * Each note says what the instrument's entry point does, on which thread a
 * host may call it, and whether it takes the instrument's module-wide lock
 * (SectionDll; never twice on one path). "Host UI" is the host's
 * user-interface thread; "any" also means simulation threads. No entry point
 * lets an exception or error out: on a failure it returns its fixed result.
 */

/* Host's initialisation call. Thread: host UI. Lock: SectionDll, whole call. */
KANTELOR_API void PElectro(uint64_t application, uint64_t hostWindow, uint16_t language, PTabd modules);
/* Operation type, 4. Thread: any. Lock: none. */
KANTELOR_API uint16_t GetTypOp(void);
/* The five length-prefixed identity texts. Thread: any. Lock: none. */
KANTELOR_API void Identity(uint8_t *name, int32_t nameMax, uint8_t *author, int32_t authorMax,
                           uint8_t *version, int32_t versionMax, uint8_t *web, int32_t webMax,
                           uint8_t *module, int32_t moduleMax);
/* RInterdit := 384. Thread: host UI. Lock: none. */
KANTELOR_API void InitFlag(AComposant *component);
/* Symbol box and pin layout. Thread: host UI. Lock: none. */
KANTELOR_API void PointCompo(AComposant *component);
/* The component's name (KAN_MSG_COMPONENT_NAME) in the given language.
 * Thread: host UI. Lock: SectionDll, whole call. */
KANTELOR_API void GetCompo(char16_t *text, int32_t size, uint16_t language, uint16_t ignored);
/* The palette picture, and the pin layout when setPins. Thread: host UI.
 * Lock: SectionDll, whole call. */
KANTELOR_API void DonneCompo(uint64_t *bitmap, AComposant *component, uint8_t setPins);
/* The palette picture. Thread: host UI. Lock: none. */
KANTELOR_API void ImagCompo(uint32_t ignored, uint64_t *bitmap, uint16_t ignored2);
/* Frees a bitmap of DonneCompo or ImagCompo and zeroes the handle.
 * Thread: host UI. Lock: SectionDll, whole call. */
KANTELOR_API void SupImage(uint64_t *bitmap);
/* Initialises a newly placed instrument; True. Thread: host UI.
 * Lock: SectionDll, whole call. */
KANTELOR_API uint8_t MakeCompo(uint64_t ignored, uint16_t index, PPTa components, uint64_t ignored2,
                               uint64_t ignored3, uint64_t ignored4, uint16_t language);
/* Opens an instrument window; False. Thread: host UI, which must run the
 * QApplication. Lock: SectionDll only while storing the language number. */
KANTELOR_API uint8_t ChangeCompo(uint64_t application, uint16_t index, uint16_t lastIndex,
                                 PPTa components, PTabd modules, PPTp parameters, uint16_t language);
/* Stores the language number. Thread: host UI. Lock: SectionDll, whole call. */
KANTELOR_API void CtlValCompo(uint64_t ignored, uint32_t ignored2, uint32_t ignored3, uint16_t language);
/* One line of the printout per call; False. Thread: host UI. Lock: none of
 * its own; the GetCompo it calls takes SectionDll. */
KANTELOR_API uint8_t PrintCompo(uint64_t ignored, char16_t *text, int32_t size, int32_t line,
                                uint16_t language, uint64_t ignored2, uint64_t *value8,
                                double *value, uint8_t *lastLine);
/* Branches the instrument contributes: 1. Thread: any (simulation threads).
 * Lock: none. */
KANTELOR_API TRInCompoFn RInCompo;
/* Fills the probe branch at *branchIndex; True on success. Thread: any
 * (simulation threads). Lock: SectionDll, whole call. */
KANTELOR_API TInitParCompoFn InitParCompo;
/* The probe branch needs no calculation; True. Thread: any (the mathematics
 * module, on a simulation thread). Lock: none. */
KANTELOR_API TCalCompoFn CalCompo;

/* ---------------------------------------------------------------------------
 * The six entry points of the mathematics module, and three it may add. The
 * instrument calls them on a run's own thread; the notes say whether it
 * holds the module's lock (MathLock) around the call.
 */
/* Fills C from A; True = failure. Lock: not held. */
typedef uint8_t (*TCycMat)(TA *A, int32_t lastBranch, int32_t lastNode, TA *C, int32_t lastLoop);
/* Address of a pthread_mutex_t the module keeps for its whole life; called
 * once per run, never closed. Lock: not held. */
typedef void *(*TMathLock)(void);
/* One iteration of the sub-step; False = converged. Lock: held. */
typedef uint8_t (*TNewton)(TBlockPar *block);
/* Evaluates one branch (operation 5 or 6); True = failure. block is the
 * caller's copy for this call only. Lock: held, released only while the
 * instrument writes a log line between two branches. */
typedef uint8_t (*TFuncCompo)(TBlockPar *block, uint16_t op, int32_t branch, TI *Ai, double *iq,
                              int32_t index, uint8_t flag, char16_t *messages, int32_t capacity,
                              int16_t *ok);
/* One linear solution of the step; 0 = success. Lock: held. */
typedef int32_t (*TCalCirLin)(TBlockPar *block, int32_t mode, double value);
/* The number as a 0-terminated text of at most capacity characters. Called
 * on the host UI thread, by the window. Lock: not held. */
typedef void (*TFloatToStrElc)(double value, char16_t *text, int32_t capacity);

/* Optional entry point "NewtonFinal". A module whose Newton may answer
 * "not converged" for a reason no further iteration can change (its error
 * control rejected the sub-step) exports it; the instrument looks it up by
 * name once per run, with MathLock, and asks it right after every "not
 * converged" of Newton, with the same block, on the same thread, still
 * holding the lock. True = that answer is final for the block's sub-step:
 * the instrument makes no more of the iterations of run parameter 3 and
 * doubles the sub-steps at once. False, or a module without it: the
 * iterations go on as the contract says. The records are unchanged; the
 * block must not be written. */
typedef uint8_t (*TNewtonFinal)(const TBlockPar *block);

/* One branch's answer in an evaluation pass (FuncCompoPass): what FuncCompo
 * returns for that branch (16 bytes). */
typedef struct KanPassAnswer {
    double  iq;        /* FuncCompo's *iq */
    int16_t ok;        /* FuncCompo's *ok */
    uint8_t failed;    /* FuncCompo's result: not 0 = failure */
    uint8_t pad11;
    int32_t textUnits; /* units of the pass's text that hold the branch's messages, 0 = none */
} KanPassAnswer;
KAN_CHECK_SIZE(KanPassAnswer, 16);
KAN_CHECK_OFFSET(KanPassAnswer, iq, 0);
KAN_CHECK_OFFSET(KanPassAnswer, ok, 8);
KAN_CHECK_OFFSET(KanPassAnswer, failed, 10);
KAN_CHECK_OFFSET(KanPassAnswer, textUnits, 12);

/* Optional entry point "FuncCompoPass": FuncCompo on every active branch of
 * an evaluation pass in one call. The instrument looks it up by name once
 * per run and calls it on the run's thread holding MathLock, with a copy of
 * the block for this call only; it never sends a window message while the
 * call runs. From the branch at PR index `branch` (solver index `index`) on,
 * the module evaluates the active branches in order, as FuncCompo would with
 * operation op, Ai, flag 1 and an empty buffer of branchCapacity units each,
 * and writes each one's answer into answers[0..]; between two branches it
 * stores in Par what the instrument stores for the first one's Ok (2:
 * Par[k] := Ai[k], 3: Par[k] := Vm[k]), so each branch sees what it would
 * see between FuncCompo calls. A branch's messages follow the previous
 * branch's in text (its textUnits, the terminator included, at most
 * branchCapacity). It stops after answerCount answers, after a branch that
 * failed or answered an Ok outside 1..4, at the pass's last branch, or
 * before a branch when fewer than branchCapacity units of text are left, and
 * returns the number of answers written (0 = none: the instrument calls
 * FuncCompo for that branch). The instrument then handles each answer in
 * order exactly as a FuncCompo call's (messages, journal lines with the
 * lock let go, reasons, Ok) and calls again for the branches left. Without
 * it, FuncCompo is called per branch as the contract says. */
typedef int32_t (*TFuncCompoPass)(TBlockPar *block, uint16_t op, int32_t branch, int32_t index, TI *Ai,
                                  KanPassAnswer *answers, int32_t answerCount, char16_t *text,
                                  int32_t textCapacity, int32_t branchCapacity);

/* Optional entry point "CycLists". A module that exports it declares that it
 * reads neither A nor C: the instrument then makes neither matrix (the
 * block's A and C are null for the whole run) and calls CycLists instead of
 * CycMat, at the same point and without the lock, with the branch-node
 * incidence as index lists: ends[2k] is the node of branch k's terminal 0
 * (A's -1), ends[2k + 1] that of its terminal 1 (A's +1), for the
 * lastBranch + 1 active branches, nodes 0 (the ground) to lastNode + 1.
 * It writes the branch-loop incidence as index lists into two dynamic arrays
 * of the instrument: *loopStart holds lastLoop + 2 entries, zeroed; loop m's
 * branches are (*loopBranch)[(*loopStart)[m] .. (*loopStart)[m + 1] - 1],
 * each k where C would hold +1, -k - 1 where it would hold -1. *loopBranch
 * is handed over empty; the module grows it (realloc of its header, as any
 * dynamic array) and sets its count. True = failure, as CycMat's. */
typedef uint8_t (*TCycLists)(const int32_t *ends, int32_t lastBranch, int32_t lastNode, int32_t lastLoop,
                             int32_t **loopStart, int32_t **loopBranch);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KANTELOR_ABI_H */
