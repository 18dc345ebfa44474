/* SPDX-License-Identifier: GPL-3.0-or-later */
/*
 * Conventions of the reference world shared by the reference host and the
 * reference component modules: component type identifiers, type texts,
 * module names and the meaning of the ADonne cells. Everything else they
 * exchange goes through include/kantelor/abi.h.
 */
#ifndef KANTELOR_REFERENCE_WORLD_H
#define KANTELOR_REFERENCE_WORLD_H

#include <kantelor/abi.h>

/* Type identifiers (AComposant.RComposant = TabLibDll.Composant). Ground
 * components and the instrument's probe branch are served by the base
 * module, whose Composant is KAN_BASE_COMPO_ID. */
#define WORLD_ID_INSTRUMENT 0x4B414E54u /* "Ins", the oscilloscope (kantelor.dll) */
#define WORLD_ID_GROUND     KAN_BASE_COMPO_ID /* "Gnd", base module */
#define WORLD_ID_RESISTOR   0x4B410052u /* "R" */
#define WORLD_ID_CAPACITOR  0x4B410043u /* "C" */
#define WORLD_ID_INDUCTOR   0x4B41004Cu /* "L" */
#define WORLD_ID_VSOURCE    0x4B410056u /* "V" */
#define WORLD_ID_ISOURCE    0x4B410049u /* "I" */
#define WORLD_ID_DIODE      0x4B410044u /* "D" */
#define WORLD_ID_CCVS       0x4B410048u /* "H" */
#define WORLD_ID_CCCS       0x4B410046u /* "F" */
#define WORLD_ID_VCVS       0x4B410045u /* "E" */
#define WORLD_ID_VCCS       0x4B410047u /* "G" */
#define WORLD_ID_BJT        0x4B410051u /* "Q" */
#define WORLD_ID_VSWITCH    0x4B410053u /* "S" */
#define WORLD_ID_CSWITCH    0x4B410057u /* "W" */
#define WORLD_ID_JFET       0x4B41004Au /* "J" */
#define WORLD_ID_MOSFET     0x4B41006Du /* "M" (0x4B41004D names the mathematics module) */
#define WORLD_ID_BEHAVIOURAL 0x4B410042u /* "B" */

/* Pins of two-pin parts: pin 0 is the first SPICE node (n+), pin 1 the
 * second (n-). Branch voltage = potential of terminal 0 minus potential of
 * terminal 1; branch current flows from terminal 0 through the part to
 * terminal 1 (SPICE's convention). Grounds have one pin.
 *
 * E and G have four pins, n+ n- nc+ nc-, and two branches: the output
 * (RNumCompo WORLD_CONTROL_OUTPUT, on pins 0 and 1) and right after it the
 * sense branch between the control pins (WORLD_CONTROL_SENSE, on pins 2
 * and 3), which carries no current; the output's equation names the sense
 * branch's voltage (WORLD_TY_G). */
#define WORLD_CONTROL_OUTPUT 0
#define WORLD_CONTROL_SENSE  1

/* ADonne cells (16 UTF-16 units each, SPICE value syntax with the suffixes
 * f p n u m k meg g t, case-insensitive, trailing unit letters ignored;
 * an empty cell takes SPICE's default). */
#define WORLD_CELL_VALUE 0  /* R ohms, C farads, L henries, H ohms, F and E gain,
                               G siemens; V/I: source kind "DC", "SIN", "PULSE",
                               "PWL", "EXP", "SFFM" or "AM" */
#define WORLD_CELL_REF   1  /* H/F: controlling two-pin part, type text + rank (e.g. "V2") */
#define WORLD_CELL_ARG0  2  /* C: IC volts; L: IC amperes; D: IS;
                               V/I DC: value; SIN: VO VA FREQ TD THETA PHASE in 2..7;
                               PULSE: V1 V2 TD TR TF PW PER in 2..8;
                               EXP: V1 V2 TD1 TAU1 TD2 TAU2 in 2..7;
                               SFFM: VO VA FC MDI FS PHASEC PHASES in 2..8;
                               AM: VA VO MF FC TD PHASEC PHASES in 2..8;
                               PWL: TD, R (empty: no repetition) and the number
                               of points in 2..4, the points at RPtr (below) */
#define WORLD_CELL_DIODE_N  3
#define WORLD_CELL_DIODE_RS 4
/* Q: cell 0 "NPN" or "PNP"; cell 2 the count of the model's numbers, which
 * come in a dynamic array of Doubles at RPtr (as PWL points do), in this
 * order: IS BF BR NF NR VAF VAR IKF IKR ISE NE ISC NC CJE VJE MJE CJC VJC
 * MJC CJS VJS MJS FC TF XTF VTF ITF TR SUBS RB RBM IRB RC RE XCJC TEMP,
 * AREA applied, at the device's temperature TEMP (kelvin), every default
 * written in (VAF, VAR, IKF, IKR, VTF: 0 = infinite; SUBS 1 vertical,
 * -1 lateral). An array of the first WORLD_BJT_SHORT_PARAMS is one without
 * series resistances, at 27 degrees C; one of WORLD_BJT_PHASE_PARAMS has
 * PTF (degrees of excess phase at 1/(2 pi TF)) after TEMP, which is 0 in
 * the others. */
#define WORLD_CELL_BJT_COUNT 2
#define WORLD_BJT_PARAMS 36
#define WORLD_BJT_SHORT_PARAMS 29
#define WORLD_BJT_PHASE_PARAMS 37
/* J: cell 0 "NJF" or "PJF"; cell 2 the count of the model's numbers, which
 * come at RPtr as Q's do, in this order: VTO BETA LAMBDA IS N RD RS CGS CGD
 * PB FC B, AREA applied (BETA, IS, CGS, CGD times it, RD and RS divided by
 * it), every default written in. */
#define WORLD_CELL_JFET_COUNT 2
#define WORLD_JFET_PARAMS 12
/* M: cell 0 "NMOS" or "PMOS"; cell 2 the count of the numbers, which come
 * in a dynamic array of Doubles at RPtr, in this order: L W AD AS PD PS M
 * (the instance's, M the multiplier), then the model's LEVEL VTO KP GAMMA
 * PHI LAMBDA IS JS PB CJ MJ CJSW MJSW FC CBD CBS CGSO CGDO CGBO TOX NSUB
 * NSS TPG LD UO NFS DELTA UCRIT UEXP VMAX NEFF XJ ETA THETA KAPPA; NaN
 * where the card does not give it (the part then does what SPICE does
 * without it). */
#define WORLD_CELL_MOS_COUNT 2
#define WORLD_MOS_PARAMS 42
/* S and W: cell 0 the initial state, "ON" or "OFF" (empty: off); W's
 * controlling V source in cell 1 as for H and F; VT (IT) in cell 2 and
 * these. S has four pins, n+ n- nc+ nc-, and two branches as E and G. */
#define WORLD_CELL_SWITCH_HYST 3 /* VH, IH (0) */
#define WORLD_CELL_SWITCH_RON  4 /* ohms (1) */
#define WORLD_CELL_SWITCH_ROFF 5 /* ohms (1e12, 1/GMIN) */

/* Coupled inductors (SPICE K): cell 1 names the next inductor of the
 * coupled group's ring ("L" + rank), and cells 3 to 10 hold the coupling
 * coefficient k with the inductor 1 to 8 steps further along that ring
 * (empty: not coupled). A group has at most WORLD_COUPLED_MOST inductors. */
#define WORLD_CELL_COUPLING 3
#define WORLD_COUPLED_MOST  9
/* B (and E, G, F, H written with VALUE, POLY or TABLE, and R with a value
 * that names the circuit): its expression as a program of Doubles at RPtr
 * (reference/common/behave.hpp), cell 2 the program's count of Doubles;
 * pins n+ n- and then two a controlling voltage (nc+ nc-), in the program's
 * order; cell 1 the first controlling V source, as for H and F. */
#define WORLD_CELL_BEHAVE_COUNT 2
/* Cells 17 to 19 belong to the instrument (its dial positions). */

/* A part's internal node: branch terminals on a pin number from
 * WORLD_PIN_INTERNAL on (RABorn), which no component has and the host never
 * wires, are one node of their own (part_kit's StampBranches links them). */
#define WORLD_PIN_INTERNAL 40

/* PWL points: AComposant.RPtr of a PWL source holds the address of a
 * dynamic array of Doubles in the shared layout, T1 V1 T2 V2 ..., exactly
 * twice the number of points in cell 4, times not decreasing. The host owns
 * it for as long as the component array lives; a part reads it (through the
 * component array CalCompo receives) and never frees or grows it. */

/* Module files (in <build>/lib). The host lists the mathematics module as
 * "torvanel.dll" whatever its file name. */
#define WORLD_FILE_MATHS     "libtorvanel.so"
#define WORLD_FILE_BASE      "libpart_base.so"
#define WORLD_FILE_RESISTOR  "libpart_resistor.so"
#define WORLD_FILE_CAPACITOR "libpart_capacitor.so"
#define WORLD_FILE_INDUCTOR  "libpart_inductor.so"
#define WORLD_FILE_VSOURCE   "libpart_vsource.so"
#define WORLD_FILE_ISOURCE   "libpart_isource.so"
#define WORLD_FILE_DIODE     "libpart_diode.so"
#define WORLD_FILE_CCVS      "libpart_ccvs.so"
#define WORLD_FILE_CCCS      "libpart_cccs.so"
#define WORLD_FILE_VCVS      "libpart_vcvs.so"
#define WORLD_FILE_VCCS      "libpart_vccs.so"
#define WORLD_FILE_BJT       "libpart_bjt.so"
#define WORLD_FILE_VSWITCH   "libpart_vswitch.so"
#define WORLD_FILE_CSWITCH   "libpart_cswitch.so"
#define WORLD_FILE_JFET      "libpart_jfet.so"
#define WORLD_FILE_MOSFET    "libpart_mosfet.so"
#define WORLD_FILE_BEHAVIOURAL "libpart_behavioural.so"

/* RNumCompo of the base module's branches (with RComposant KAN_BASE_COMPO_ID). */
#define WORLD_BASE_GROUND 0
#define WORLD_BASE_PROBE  2

/* CalCompo protocol between the mathematics module and the parts
 * (docs/reference-world.md tells it in full). */
#define WORLD_OP_LINEARISE 1 /* TY[0][0..4] := a, r, c, d, controlling solver index */
#define WORLD_OP_ACCEPT    5 /* the sub-step converged: store the state, Ok 1..4 for the engine */
#define WORLD_OP_REPORT    6 /* iq := branch current, Ok 1..4, optional messages */

/* Optional entry point of a part module, found by this name (dlsym on the
 * module that holds its CalCompo, once a run): one operation, 1 or 5, on a
 * list of the module's instances in one call, each answered as CalCompo
 * answers it, into its item. Op, A, R, NumLg, TBDll, Ai, Vi, Vm, Par, Par2,
 * Dxt, Ta, T, Def, Parm and iB are CalCompo's, the same for every item; an
 * item holds what CalCompo takes for one instance (i, i1, TY) and what it
 * gives back (iq, Ok). No text: an instance that has something to say is
 * left to CalCompo. The items are answered in their order; the result n
 * says how far it went:
 *   n == count: every item answered;
 *   *failed != 0: items before n answered, item n is one CalCompo answers
 *     False for (whatever CalCompo would have done to it is done);
 *   0 < n < count: items before n answered; the caller reads them and calls
 *     again from item n;
 *   n == 0: item 0 left untouched: the caller calls CalCompo for it.
 * In operation 1, row 0 of each item's TY is its own (prepared as for
 * CalCompo), rows 1 on are shared by all items, handed with C and G 0: a
 * batch that writes an item's term rows returns right after that item.
 * A module that exports it promises that an instance's operation writes
 * nothing but its own answer and its own entries of Vi (and, operation 5,
 * Par and Par2) and reads nothing another branch's same operation writes,
 * so that the caller may answer the module's instances in any order
 * relative to other branches. docs/reference-world.md, Batches. */
#define WORLD_ENTRY_BATCH "CalCompoBatch"
typedef struct WorldBatchItem {
    int32_t i;     /* CalCompo's i: index in PR */
    int32_t i1;    /* CalCompo's i1: solver index */
    TA *TY;        /* CalCompo's TY (operation 1); null in operation 5 */
    double iq;     /* out: CalCompo's *iq */
    int16_t Ok;    /* out: CalCompo's *Ok */
    int16_t pad[3];
} WorldBatchItem;
typedef int32_t TWorldCalCompoBatchFn(uint16_t Op, PTAc *A, PTRc *R, uint16_t NumLg, TabDll *TBDll, TI *Ai,
                                      TI *Vi, TI *Vm, TI *Par, TI *Par2, double Dxt, double Ta, double T,
                                      uint8_t Def, PTPa *Parm, int32_t iB, WorldBatchItem *items,
                                      int32_t count, uint8_t *failed);
typedef TWorldCalCompoBatchFn *TWorldCalCompoBatch;

/* Row 0 of TY in WORLD_OP_LINEARISE: a*v + r*i + c*i_ctrl (+ g*v_ctrl) = d. */
#define WORLD_TY_A     0
#define WORLD_TY_R     1
#define WORLD_TY_C     2
#define WORLD_TY_D     3
#define WORLD_TY_CTRL  4 /* solver index of the controlling branch, -1 = none */
#define WORLD_TY_WIDTH 5

/* Error control. A mathematics module that judges the accuracy of a
 * sub-step offers a row of at least WORLD_TY_FULL_WIDTH, zero-filled before
 * each call; a part writes these cells only into a row that wide, and a
 * part that leaves them 0 (any part written before they existed) is not
 * judged. They describe the part, not the iterate, so any iteration's
 * answer serves. */
#define WORLD_TY_STATE     5  /* WORLD_STATE_*: what the part's state is */
#define WORLD_TY_ORDER     6  /* integration of this sub-step: 1 backward Euler, 2 trapezoidal */
#define WORLD_TY_STATE_V   7  /* state at the end of the sub-step = [7] * v + [8] * i */
#define WORLD_TY_STATE_I   8
#define WORLD_TY_START     9  /* charge, flux: the state at the start of the sub-step */
#define WORLD_TY_START_D   10 /* charge, flux: its derivative there (current, voltage);
                                 operating point: the value below which it may move freely */
#define WORLD_TY_MOVE      11 /* operating point: the largest move in one sub-step, from
                                 end to end and, above [10], inside it */
#define WORLD_TY_BREAK     12 /* the part's first breakpoint after the start of the
                                 sub-step (seconds); 0 = none */
#define WORLD_TY_BREAK_STEP 13 /* the longest sub-step that may hold that breakpoint */

/* A control by voltage, which also needs a row of WORLD_TY_FULL_WIDTH: the
 * equation gains g * v_ctrl on its left, v_ctrl being the voltage of the
 * branch of solver index [15]. [15] is read only where [14] is not 0; the
 * mathematics module sets it to -1 before each call. */
#define WORLD_TY_G     14 /* g, the coefficient of the controlling branch's voltage */
#define WORLD_TY_VCTRL 15 /* solver index of that branch */
/* What the part's operations 5 and 6 do when they do no more than the
 * plainest part's: WORLD_PLAIN_* flags, summed. A mathematics module may
 * then answer them without calling the part. */
#define WORLD_TY_PLAIN 16
#define WORLD_TY_FULL_WIDTH 17
/* A switch, whose state changes only between sub-steps: the control whose
 * crossing of a level flips it, so that the error control can keep the
 * sub-step that holds the flip short. A mathematics module that judges
 * switching offers a row of at least WORLD_TY_SWITCH_WIDTH; a part writes
 * these cells only into a row that wide. */
#define WORLD_TY_SWITCH        17 /* WORLD_SWITCH_*: what controls; 0 = nothing */
#define WORLD_TY_SWITCH_BRANCH 18 /* solver index of the controlling branch */
#define WORLD_TY_SWITCH_LEVEL  19 /* the level the control crosses to flip the state */
#define WORLD_TY_SWITCH_SIDE   20 /* +1: flips once the control ends above it; -1: below */
#define WORLD_TY_SWITCH_WIDTH  21

/* A nonlinear charge: its state at the end of the sub-step is
 * [7] v + [8] i + [21], linearised at the iterate. A mathematics module
 * that reads it offers a row of at least WORLD_TY_CHARGE_WIDTH (wide enough
 * for a switch's cells too); a part whose state needs it says nothing of its
 * state in a narrower row. */
#define WORLD_TY_STATE_0 21
#define WORLD_TY_CHARGE_WIDTH 22

/* WORLD_TY_SWITCH. */
#define WORLD_SWITCH_NONE    0
#define WORLD_SWITCH_VOLTAGE 1 /* the branch's voltage controls */
#define WORLD_SWITCH_CURRENT 2 /* the branch's current controls */

/* Further current-control terms, for a part whose equation names several
 * other branches' currents (coupled inductors). A mathematics module that
 * takes them hands TY with WORLD_TY_TERM_ROWS rows beyond row 0, each of at
 * least WORLD_TY_TERM_WIDTH cells. Row m adds c_m * i_m to the equation's
 * left side, c_m in the row's WORLD_TY_C cell and the solver index of the
 * branch whose current is i_m in its WORLD_TY_CTRL cell, and
 * [WORLD_TY_STATE_I] * i_m to the part's state (row 0 needs
 * WORLD_TY_FULL_WIDTH). The terms are the rows from 1 on up to the first
 * whose C is 0, written one after another; the module hands them with C 0
 * and sets C to 0 again in every row it read. A part that needs more rows
 * than TY has fails. */
#define WORLD_TY_TERM_ROWS  16
#define WORLD_TY_TERM_WIDTH 9
/* A term row may also name a voltage, for a part whose equation names
 * several other branches' voltages (behavioural sources): the row adds
 * g_m * v_m, g_m in its WORLD_TY_TERM_G cell and the solver index of the
 * branch whose voltage is v_m in its WORLD_TY_TERM_VCTRL cell. A
 * mathematics module that takes them hands term rows of at least
 * WORLD_TY_TERM_VWIDTH cells, zero-filled; the terms are then the rows up
 * to the first whose C and G are both 0. A part writes voltage terms only
 * into rows that wide, and fails where they are narrower. */
#define WORLD_TY_TERM_G      9
#define WORLD_TY_TERM_VCTRL  10
#define WORLD_TY_TERM_VWIDTH 11

/* WORLD_TY_PLAIN: the operation stores nothing, says nothing and answers
 * Ok 4 with iq the branch current. */
#define WORLD_PLAIN_ACCEPT 1
#define WORLD_PLAIN_REPORT 2

/* WORLD_TY_STATE. */
#define WORLD_STATE_NONE      0
#define WORLD_STATE_CHARGE    1 /* its derivative is the branch current */
#define WORLD_STATE_FLUX      2 /* its derivative is the branch voltage */
/* A charge or flux whose points see-saw may have its trapezoidal row
 * replaced by the backward Euler row of the same state,
 * ([7] v + [8] i - [9]) / T = its derivative; its accept then stores that
 * solution like any other (docs/reference-world.md, Error control). */
#define WORLD_STATE_OPERATING 3 /* a nonlinear part's operating point */

/* Tolerances of the error control: entries of the host's parameter vector
 * (the instrument reads none of them). 0, a negative value, NaN or a
 * vector too short to hold the entry mean SPICE's default. */
#define WORLD_PARAM_RELTOL 11 /* relative tolerance, 1e-3 */
#define WORLD_PARAM_ABSTOL 12 /* absolute current tolerance, 1e-12 A */
#define WORLD_PARAM_VNTOL  13 /* absolute voltage tolerance, 1e-6 V */
#define WORLD_PARAM_TRTOL  14 /* truncation-error overestimation factor, 7 */
#define WORLD_PARAM_CHGTOL 15 /* absolute charge tolerance, 1e-14 C */
/* 1: the run starts from the DC operating point (capacitors open, inductors
 * shorted, sources at their t = 0 values), as a SPICE transient without
 * `uic`; 0 or anything else: from the initial conditions, as with `uic`. */
#define WORLD_PARAM_OPERATING_POINT 16

/* Ok of WORLD_OP_LINEARISE. */
#define WORLD_LIN_LINEAR    0 /* the equation does not depend on the iterate */
#define WORLD_LIN_NONLINEAR 1 /* depends on the iterate */
#define WORLD_LIN_LIMITED   2 /* depends on it and the iterate was limited: not converged */

#endif
