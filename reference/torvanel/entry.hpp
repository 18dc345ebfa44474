// SPDX-License-Identifier: GPL-3.0-or-later
// The six entry points of the mathematics module, and the optional
// NewtonFinal, FuncCompoPass and CycLists.
#pragma once

#include <kantelor/abi.h>

#include "refusal.h"

extern "C" {
// [thread-safe, no lock needed] Fundamental loop matrix of A's graph into C.
KANTELOR_API uint8_t CycMat(TA *A, int32_t lastBranch, int32_t lastNode, TA *C, int32_t lastLoop);
// [thread-safe] The module's robust mutex, the same for its whole life.
KANTELOR_API void *MathLock(void);
// [caller holds MathLock] One Newton iteration of the sub-step.
KANTELOR_API uint8_t Newton(TBlockPar *block);
// [caller holds MathLock, right after Newton said "not converged"] Whether
// that answer came from the error control and is final for the sub-step.
KANTELOR_API uint8_t NewtonFinal(const TBlockPar *block);
// [caller holds MathLock] Operation 5 or 6 on one branch.
KANTELOR_API uint8_t FuncCompo(TBlockPar *block, uint16_t op, int32_t branch, TI *Ai, double *iq,
                               int32_t index, uint8_t flag, char16_t *messages, int32_t capacity,
                               int16_t *ok);
// [caller holds MathLock] FuncCompo on the active branches from `branch` on,
// in one call (abi.h).
KANTELOR_API int32_t FuncCompoPass(TBlockPar *block, uint16_t op, int32_t branch, int32_t index, TI *Ai,
                                   KanPassAnswer *answers, int32_t answerCount, char16_t *text,
                                   int32_t textCapacity, int32_t branchCapacity);
// [thread-safe, no lock needed] CycMat's loops from and into index lists;
// exporting it says this module reads neither A nor C.
KANTELOR_API uint8_t CycLists(const int32_t *ends, int32_t lastBranch, int32_t lastNode, int32_t lastLoop,
                              int32_t **loopStart, int32_t **loopBranch);
// [caller holds MathLock] One linear solution of the step.
KANTELOR_API int32_t CalCirLin(TBlockPar *block, int32_t mode, double value);
// [thread-safe] Engineering notation.
KANTELOR_API void FloatToStrElc(double value, char16_t *text, int32_t capacity);
// [thread-safe] Not one of the six: the reference host's word on why a run's
// sub-steps were refused (refusal.h).
KANTELOR_API uint8_t LastRefusals(PPTa components, WorldRefusals *out);
}
