#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Regenerates the ngspice values the reference-numerics tests compare with.

    tools/ngspice-golden.py            rewrites the files below from ngspice -b
    tools/ngspice-golden.py --check    only compares; exits 1 when a file differs

- tests/reference_numerics/rectifier_golden.inc: the half-wave rectifier of
  HalfWaveRectifier.MatchesNgspice, .tran 1u 2m uic; v(2) at ten times,
  linearly interpolated between ngspice's own time points.
- tests/reference_numerics/diode_golden.inc: the operating point of
  Circuit.DiodeMatchesNgspiceOperatingPoint, v(4,5) across the diode.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "reference_numerics")

RECTIFIER = """half-wave rectifier
V1 1 0 SIN(0 5 1k)
D1 1 2 DMOD
.model DMOD D(IS=1e-14)
C1 2 0 10u
R1 2 0 1k
.control
set wr_singlescale
tran 1u 2m uic
wrdata {out} v(2)
.endc
.end
"""
RECTIFIER_TIMES = [125e-6, 250e-6, 375e-6, 500e-6, 750e-6, 1e-3, 1.25e-3, 1.5e-3, 1.75e-3, 2e-3]

DIODE = """diode operating point
V1 4 0 5
D1 4 5 DMOD
.model DMOD D(IS=1e-14 N=1)
R1 5 0 1k
.control
set numdgt=15
op
print v(4)-v(5)
.endc
.end
"""


def ngspice(netlist, work):
    path = os.path.join(work, "deck.cir")
    with open(path, "w") as f:
        f.write(netlist)
    # The decks run from a .control block, after which ngspice -b exits
    # with 1 ("no simulations run"): what it wrote or printed is the judge.
    done = subprocess.run(["ngspice", "-b", path], capture_output=True, text=True, timeout=120)
    return done.stdout


def rectifier(work):
    out = os.path.join(work, "v2.txt")
    ngspice(RECTIFIER.format(out=out), work)
    if not os.path.exists(out):
        sys.exit("ngspice wrote no points")
    rows = []
    with open(out) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 2:
                rows.append((float(fields[0]), float(fields[1])))
    rows.sort()

    def at(t):
        for (t0, v0), (t1, v1) in zip(rows, rows[1:]):
            if t0 <= t <= t1:
                return v0 + (v1 - v0) * (t - t0) / (t1 - t0)
        sys.exit(f"ngspice gave no point around t = {t}")

    text = "// ngspice -b, .tran 1u 2m uic; v(2) at multiples of 12.5 us, linearly interpolated.\n"
    text += "".join(f"{{{t:g}, {at(t):.6f}}},\n" for t in RECTIFIER_TIMES)
    return text


def diode(work):
    for line in ngspice(DIODE, work).splitlines():
        if line.strip().startswith("v(4)-v(5) ="):
            value = float(line.split("=")[1])
            return "// ngspice -b, .op: v(4,5) across D1 (IS=1e-14 N=1) fed by 5 V through 1 kohm.\n" \
                   f"{value:.6f}\n"
    sys.exit("ngspice printed no operating point")


def main():
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] and not check:
        sys.exit(__doc__)
    status = 0
    with tempfile.TemporaryDirectory() as work:
        for name, make in (("rectifier_golden.inc", rectifier), ("diode_golden.inc", diode)):
            path = os.path.join(HERE, name)
            text = make(work)
            old = open(path).read() if os.path.exists(path) else None
            if old == text:
                print(f"same      {name}")
            elif check:
                print(f"DIFFERENT {name}")
                status = 1
            else:
                with open(path, "w") as f:
                    f.write(text)
                print(f"written   {name}")
    return status


if __name__ == "__main__":
    sys.exit(main())
