// SPDX-License-Identifier: GPL-3.0-or-later
// Behavioural expressions as the host hands them to the part that evaluates
// them: a postfix program of numbers (a dynamic array of Doubles at RPtr,
// as PWL points travel), evaluated with the derivatives by each control in
// the same pass (forward-mode automatic differentiation), so that Newton
// gets the exact Jacobian of the expression itself.
//
// Layout: [0] kBehaveVersion, [1] what the output is (kOutputVoltage or
// kOutputCurrent), [2] the count of controlling voltages (the part's sense
// branches, in order), [3] the count of controlling currents, [4] the stack
// depth the code needs, then one number a controlling current (the index
// of the V source's component in the host's array), then the code: each operation's code and its operands.
#pragma once

#include <cstdint>
#include <string>

namespace world::behave {

inline constexpr double kBehaveVersion = 1;
inline constexpr int kOutputVoltage = 0;
inline constexpr int kOutputCurrent = 1;
inline constexpr int kHeader = 5;
// Controls of one expression, voltages and currents together: one row of
// the part's equation names them all (row 0 and the further term rows).
inline constexpr int kMaxControls = 16;
// What one evaluation may hold on its stack.
inline constexpr int kMaxStack = 1024;

enum Op : int {
    kConst = 1,  // operand: the value
    kVolt,       // operand: the controlling voltage's index
    kCurr,       // operand: the controlling current's index
    kTime,
    kNeg, kNot,
    kAdd, kSub, kMul, kDiv, kPow,
    kEq, kNe, kLt, kLe, kGt, kGe, kAnd, kOr,
    kSelect,     // condition, then, else -> then when the condition is not 0
    kMin, kMax,  // of two
    kFunc,       // operand: a Func of one argument
    kFunc2,      // operand: a Func2 of two arguments
    kTable,      // operand n, then n points x y with x rising: linear between them, flat beyond,
                 // each corner rounded over a tenth of its shorter side (SPICE's TABLE)
    kLimit,      // x, low, high -> x held within [low, high]
    kPwl,        // as kTable, but sharp and its end segments extended (the pwl() of B)
    kOpEnd
};

enum Func : int {
    fAbs = 0, fSqrt, fSqr, fExp, fLn, fLog10, fSin, fCos, fTan, fAsin, fAcos, fAtan, fSinh, fCosh, fTanh,
    fAsinh, fAcosh, fAtanh, fInt, fNint, fFloor, fCeil, fSgn, fStep, fRamp, fStep2,
    fEq0, fNe0, fGt0, fLt0, fGe0, fLe0, fFuncEnd
};
enum Func2 : int { fPow = 0, fPwr, fAtan2, fFunc2End };

// The value and its derivatives by the controls (only the first count of
// them are meaningful).
struct Dual {
    double v;
    double d[kMaxControls];
};

struct Program {
    const double *cells = nullptr;
    int64_t count = 0;
    int output = kOutputVoltage;
    int voltages = 0, currents = 0, stack = 0;
    int64_t code = 0;  // index of the first cell of code

    int controls() const { return voltages + currents; }
    // The component index of the V source whose current is control `voltages + j`.
    int source(int j) const { return static_cast<int>(cells[kHeader + j]); }
};

// Reads and checks a program of `count` cells: every operation known,
// every operand inside its range, the stack never below its floor nor
// above the depth the header gives (at most kMaxStack), one value left.
// False, with the reason, otherwise.
bool Read(const double *cells, int64_t count, Program &out, std::string *why = nullptr);
// The header alone, for a program read whole before: Evaluate checks each
// operation as it runs it, so that a program changed since costs a refusal,
// never a read outside the cells or the stack.
bool ReadHeader(const double *cells, int64_t count, Program &out);

// Evaluates a program at the controls' values x (voltages first, then
// currents) and the time t; scratch holds p.stack Duals. False when an
// operation is not one Read accepts, or the value or a derivative is not
// finite.
bool Evaluate(const Program &p, const double *x, double t, Dual *scratch, Dual &result);

}  // namespace world::behave
