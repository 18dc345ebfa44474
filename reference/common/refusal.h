/* SPDX-License-Identifier: GPL-3.0-or-later */
/*
 * Why the reference mathematics module refused the latest sub-steps of a
 * run, for its host: the instrument ends a run whose screen step would need
 * more sub-steps than run parameter 4 allows with catalogue message 104 and
 * nothing more, and the host, which knows the circuit's names, says what
 * stood in the way. An extra entry point of the mathematics module, looked
 * up by name ("LastRefusals"); a module without it leaves the host silent.
 */
#ifndef KANTELOR_REFERENCE_REFUSAL_H
#define KANTELOR_REFERENCE_REFUSAL_H

#include <kantelor/abi.h>

#include <stdint.h>

/* What refused a sub-step. */
#define WORLD_REFUSAL_NONE     0
#define WORLD_REFUSAL_CHARGE   1 /* a capacitor's charge: local truncation error beyond tolerance */
#define WORLD_REFUSAL_FLUX     2 /* an inductor's flux: local truncation error beyond tolerance */
#define WORLD_REFUSAL_DRIFT    3 /* the trapezoidal rule's phase drift on an oscillation */
#define WORLD_REFUSAL_CORNER   4 /* a source's corner inside a sub-step too long for it */
#define WORLD_REFUSAL_MOVE     5 /* a nonlinear part's operating point moved too far */
#define WORLD_REFUSAL_START    6 /* the run's first sub-step, from a part's initial state */
#define WORLD_REFUSAL_NEWTON   7 /* Newton did not converge within run parameter 3 */
#define WORLD_REFUSAL_SINGULAR 8 /* the circuit's equations have no single solution */
#define WORLD_REFUSAL_PART     9 /* a part could not be evaluated */
#define WORLD_REFUSAL_GROWTH  10 /* a sub-step more than twice the accepted one before it */
#define WORLD_REFUSAL_SWITCH  11 /* a switch flips inside a sub-step too long for it */
/* The run's DC operating point could not be found (WORLD_PARAM_OPERATING_POINT):
 * `asked` is the gmin (siemens) at which gmin stepping failed, or the share
 * of the sources (0 to 1) that source stepping reached; `limit` is 1 when
 * the last failing solve found the DC equations singular. */
#define WORLD_REFUSAL_GMIN_STEPPING   12
#define WORLD_REFUSAL_SOURCE_STEPPING 13

typedef struct WorldRefusal {
    int32_t kind;      /* WORLD_REFUSAL_* */
    int32_t component; /* the part's index in the host's component array; -1 = none */
    int32_t iB;        /* sub-steps of the screen step in that attempt */
    int32_t early;     /* 1: refused before solving, on what the accepted point before it allows */
    double start;      /* start of the refused sub-step, seconds */
    double step;       /* its length, seconds */
    double asked;      /* the longest sub-step the judgement allows, seconds; 0 = not known */
    int32_t limit;     /* WORLD_REFUSAL_NEWTON: the iterations allowed; otherwise 0 */
    int32_t reserved;
} WorldRefusal;

typedef struct WorldRefusals {
    WorldRefusal last;   /* the run's latest refused attempt */
    WorldRefusal judged; /* the error control's latest refusal in the same screen step; kind 0 = none */
} WorldRefusals;

/* [thread-safe] 1 with *out filled when the module has refused a sub-step of
 * the run on the component array `components` (the block's Pa) since that
 * run began; 0, *out untouched, otherwise. The refusals are recorded on the
 * simulation thread: read them once the run has ended. */
typedef uint8_t (*TLastRefusals)(PPTa components, WorldRefusals *out);

#endif
