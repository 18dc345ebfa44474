/* SPDX-License-Identifier: GPL-3.0-or-later */
/*
 * Test doubles of the outside modules: a scriptable mathematics module and
 * component modules, built as real shared libraries and loaded with dlopen.
 * Tests configure them through the extra functions below (looked up with
 * dlsym), never by linking them.
 */
#ifndef KANTELOR_TEST_DOUBLES_H
#define KANTELOR_TEST_DOUBLES_H

#include <kantelor/abi.h>

#ifdef __cplusplus
extern "C" {
#endif

enum MathsCallKind {
    MATHS_CYCMAT = 1,
    MATHS_MATHLOCK,
    MATHS_NEWTON,
    MATHS_FUNCCOMPO,
    MATHS_CALCIRLIN,
    MATHS_NEWTONFINAL, /* only the build with WITH_NewtonFinal exports it */
    MATHS_FUNCCOMPOPASS, /* only the build with WITH_FuncCompoPass */
    MATHS_CYCLISTS       /* only the build with WITH_CycLists */
};

/* How the double's lock behaves. */
enum MathsLockMode {
    MATHS_LOCK_NORMAL = 0,
    MATHS_LOCK_NULL,          /* MathLock returns no handle */
    MATHS_LOCK_OWNER_DEAD,    /* robust mutex whose last holder died: the first wait gets EOWNERDEAD */
    MATHS_LOCK_UNRECOVERABLE  /* robust mutex left unrecoverable: every wait fails */
};

typedef struct MathsCall {
    int32_t kind;
    uint8_t lockHeld;     /* the double's lock was held by someone during the call */
    int32_t Ni, j, l, iB;
    uint16_t JNbrComposant, NumLg;
    double T, Dxt, VPci, VTa;
    uint8_t auto_, Err, Preci, termine;
    uint16_t op;          /* FuncCompo */
    int32_t branch, index, capacity;
    uint8_t flag;
    int32_t a1, a2, a3;   /* CycMat: last branch, last node, last loop; CalCirLin: mode */
    double value;         /* CalCirLin: the Double argument */
    double vm0;           /* Newton: Vm[0] on entry */
    void *vm, *par, *par2, *gest, *tadr, *termineAddr, *pr, *ta, *tc, *ai; /* addresses seen */
    int32_t ends[8];      /* CycLists: the first entries of its node lists */
    int32_t answers;      /* FuncCompoPass: the answers it gave */
} MathsCall;

typedef struct MathsScript {
    int32_t newtonConvergeAt;   /* Newton converges when Ni >= this (0 or 1: at once) */
    int32_t newtonMinIB;        /* Newton does not converge while iB < this */
    double newtonFailFrom;      /* Newton does not converge for Dxt in [from, until) */
    double newtonFailUntil;
    int32_t newtonFailMaxIB;    /* the window [from, until) applies while iB <= this (0: always) */
    double vmSlope, vmOffset;   /* Newton and CalCirLin write Vm[k] = slope * Dxt + offset, Am[k] likewise */
    uint8_t cycMatFails;
    int32_t calCirLinResult;    /* 0 = success */
    uint8_t funcCompoFails;     /* report failure on operation funcCompoFailOp (0 = any) */
    uint16_t funcCompoFailOp;
    int16_t funcCompoOk;        /* code received by the engine (0 means 4) */
    double funcCompoIq;
    char16_t funcCompoText[600];/* copied into the buffer on each call, for funcCompoTextBranch or all (-1) */
    int32_t funcCompoTextBranch;
    int32_t lockMode;           /* MathsLockMode */
    void (*onNewton)(const TBlockPar *block, void *user); /* called inside Newton */
    void (*onFuncCompo)(const TBlockPar *block, void *user);
    void *user;
    uint8_t quiet;              /* answer at once: no log, no script, no solution written */
    uint8_t newtonFinal;        /* NewtonFinal's answer: Newton's "not converged" is final */
    int32_t passMost;           /* FuncCompoPass answers at most this many a call (0: no limit; -1: none) */
    int16_t funcCompoOkOf[8];   /* not 0: the code of branch n (n < 8), before funcCompoOk */
} MathsScript;

/* Mathematics double: set the script (copied) and clear the call log. */
typedef void (*TMathsConfigure)(const MathsScript *script);
/* Copies up to max calls into out; returns the number of calls logged. */
typedef int32_t (*TMathsCalls)(MathsCall *out, int32_t max);

/* Component double. The kind of a component is the text of its ADonne cell 0:
 *   "I"     the instrument's probe branch (KAN_BASE_COMPO_ID, RNumCompo 2, pins 0 and 1)
 *   "R" ""  one two-terminal branch on pins 0 and 1
 *   "G"     a ground: one one-terminal branch, KAN_BASE_COMPO_ID, RNumCompo 0
 *   "X"     one one-terminal branch of the component's own type on pin 0
 *   "D"     a dependent two-terminal branch, LienCompo 999999 (reference in cell 1)
 *   "M"     cell 2 gives n: n two-terminal branches, all on pins 0 and 1
 *   "P"     cell 2 gives n: n two-terminal branches, branch t on pins 2t and 2t + 1
 *   "Z"     one two-terminal branch of a type no module serves
 *   "RIN0"  RInCompo returns 0
 *   "INITF" InitParCompo returns False
 * Kinds that misbehave as a faulty module would, cell 2 giving the number n:
 *   "B"     one branch with RNbBorn n
 *   "L"     one branch with LienCompo n
 *   "A"     a dependent branch (LienCompo 999999) whose AffiCompo is n
 *   "J"     one branch, and the branch index left at n
 *   "K"     one branch whose terminal 1 is linked to its own terminal n
 */
typedef void (*TPartsReset)(void);
/* Branch array lengths seen by InitParCompo, one per call. */
typedef int32_t (*TPartsArrayLengths)(int64_t *out, int32_t max);

#ifdef __cplusplus
}
#endif

#endif
