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

/* Pins of two-pin parts: pin 0 is the first SPICE node (n+), pin 1 the
 * second (n-). Branch voltage = potential of terminal 0 minus potential of
 * terminal 1; branch current flows from terminal 0 through the part to
 * terminal 1 (SPICE's convention). Grounds have one pin. */

/* ADonne cells (16 UTF-16 units each, SPICE value syntax with the suffixes
 * f p n u m k meg g t, case-insensitive, trailing unit letters ignored;
 * an empty cell takes SPICE's default). */
#define WORLD_CELL_VALUE 0  /* R ohms, C farads, L henries, H ohms, F gain;
                               V/I: source kind "DC", "SIN" or "PULSE" */
#define WORLD_CELL_REF   1  /* H/F: controlling two-pin part, type text + rank (e.g. "V2") */
#define WORLD_CELL_ARG0  2  /* C: IC volts; L: IC amperes; D: IS;
                               V/I DC: value; SIN: VO VA FREQ TD THETA PHASE in 2..7;
                               PULSE: V1 V2 TD TR TF PW PER in 2..8 */
#define WORLD_CELL_DIODE_N  3
#define WORLD_CELL_DIODE_RS 4
/* Cells 17 to 19 belong to the instrument (its dial positions). */

#endif
