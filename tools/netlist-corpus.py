#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs a corpus of SPICE netlists (for example ngspice's examples/ and tests/)
through kantelor-host and reports the share that is read and run.

A netlist takes part when every element it uses, counting the elements of
the files it includes, is of a kind the reference host claims (R C L V I D
H F X E G S W K Q M J B); a netlist with a model that makes one of these
letters another device does not: CIDER's numerical devices (NUMD, NBJT,
NUMOS), a bipolar model of another level than 1 (VBIC, HICUM), a MOSFET
model above level 3 (BSIM and later), a JFET model of another level than 1.
A file whose every element lies inside a subcircuit is a library that
other files include; it is listed and left out of the share.
For each such file a copy is written beside it with a "*@scope" line on the
first node of its first element that is not ground, a time base that shows
its .tran span in ten divisions and an end time at that span; the copy is
run with `kantelor-host run` and removed.

With --compare, each netlist with a .tran line is first run by ngspice
(`ngspice -b`, the transient at the scope's point spacing with steps of at
most a 32nd of it, so that its own interpolation between its points stays
well below the 1 % compared, from the operating point unless its .tran
says uic), the scope goes on the node that moves most,
and each run's points are compared with ngspice's: a trace matches when its
largest difference is within 1 % of the node's peak-to-peak swing, at the
same times, and again allowing each point half a point step either way in
time (an edge that falls a fraction of a screen column early or late).

    tools/netlist-corpus.py CORPUS_DIR [--host BIN] [--module-dir DIR]
                            [--timeout S] [--jobs N] [--list] [--compare]

CORPUS_DIR is searched for *.cir, *.sp and *.net files. The corpus's own
files are only read; the copies are deleted whatever happens.
"""
import argparse
import bisect
import collections
import concurrent.futures
import math
import os
import re
import subprocess
import sys
import tempfile

CLAIMED = set("rclvidhfxegswkqmjb")
TIME_BASE = [0, 5, 2, 1, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002, 0.001, 0.0005, 0.0002, 0.0001,
             0.00005, 0.00002, 0.00001, 0.000005, 0.000002, 0.000001, 0.0000005, 0.0000002, 0.0000001,
             0.00000005, 0.00000002]
SCALE = {"f": 1e-15, "p": 1e-12, "n": 1e-9, "u": 1e-6, "m": 1e-3, "k": 1e3, "g": 1e9, "t": 1e12}


def number(text):
    m = re.match(r"([+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)(meg|[fpnumkgt])?", text.lower())
    if not m:
        return None
    v = float(m.group(1))
    if m.group(2):
        v *= 1e6 if m.group(2) == "meg" else SCALE[m.group(2)]
    return v


class Missing(Exception):
    """An included file is not in the corpus: its elements cannot be counted."""


def statements(path, seen=None):
    """The logical lines of a file and of the files it includes, in order."""
    seen = set() if seen is None else seen
    real = os.path.realpath(path)
    if real in seen or len(seen) > 50:
        return []
    seen.add(real)
    try:
        with open(path, encoding="latin-1") as f:
            lines = f.read().splitlines()
    except OSError:
        raise Missing(path)
    out, in_control = [], False
    for n, raw in enumerate(lines):
        line = raw.strip()
        if n == 0 and not seen - {real}:
            continue  # the title of the top file
        if not line or line[0] == "*":
            continue
        low = line.lower()
        if in_control:
            in_control = not low.startswith(".endc")
            if low.startswith("tran "):
                out.append("*control " + line)  # a transient run by the control block only
            continue
        if low.startswith(".control"):
            in_control = True
            continue
        if line[0] == "+" and out:
            out[-1] += " " + line[1:]
            continue
        out.append(line)
        words = low.split()
        if words[0] in (".include", ".inc") and len(words) > 1:
            name = line.split(None, 1)[1].strip().strip("'\"")
            out += statements(os.path.join(os.path.dirname(path), name), seen)
        elif words[0] == ".lib" and len(words) > 2:
            name = line.split()[1].strip("'\"")
            out += statements(os.path.join(os.path.dirname(path), name), seen)
    return out


# Model types that make an element another device: CIDER's numerical ones.
OTHER_DEVICES = {"numd": "numd", "nbjt": "nbjt", "numos": "numos"}
# The levels of each model type that the reference world has.
LEVELS = {"npn": {1}, "pnp": {1}, "nmos": {1, 2, 3}, "pmos": {1, 2, 3}, "njf": {1}, "pjf": {1}}


def other_device(words, low):
    """The device a .model statement makes that the reference world lacks, or None."""
    kind = words[2]
    if kind in OTHER_DEVICES:
        return OTHER_DEVICES[kind]
    if kind in LEVELS:
        m = re.search(r"\blevel\s*=\s*([0-9.]+)", low)
        level = float(m.group(1)) if m else 1
        if level not in LEVELS[kind]:
            return "%s level %g" % (kind, level)
    return None


def kinds(stmts):
    """The element kinds used: first letters, and the devices that models make of them."""
    found = {s[0].lower() for s in stmts if s[0] not in ".+" and s[0].isalpha()}
    for s in stmts:
        low = s.strip().lower()
        words = re.split(r"[\s(]+", low)
        if words[0] == ".model" and len(words) > 2:
            other = other_device(words, low)
            if other:
                found.add(other)
    return found


def top_level(stmts):
    """The statements outside every .subckt ... .ends."""
    depth, out = 0, []
    for s in stmts:
        low = s.strip().lower()
        if low.startswith(".subckt"):
            depth += 1
        elif low.startswith(".ends"):
            depth -= 1
        elif depth == 0:
            out.append(s)
    return out


def first_node(stmts):
    depth = 0
    for s in stmts:
        words = re.split(r"[\s,()]+", s.strip())
        low = words[0].lower()
        if low.startswith(".subckt"):
            depth += 1
        elif low.startswith(".ends"):
            depth -= 1
        elif depth == 0 and low[0] in CLAIMED and len(words) > 2:
            for node in words[1:3]:
                if node.lower() not in ("0", "gnd") and "=" not in node:
                    return node
    return None


def tran_span(stmts):
    """The span of the netlist's .tran line, else of a control block's tran command."""
    for kind in (".tran", "*control"):
        for s in stmts:
            words = re.split(r"[\s,()]+", s.strip().lower())
            if words[0] == kind:
                values = [number(w) for w in words[1:] if number(w) is not None]
                if len(values) >= 2:
                    return values[1]
    return None


def time_base(span):
    """The dial position that shows span in ten divisions."""
    for p in range(26, 0, -1):
        if TIME_BASE[p] * 10 >= span:
            return p
    return 1


def scope_line(stmts, node=None):
    node = node or first_node(stmts)
    if node is None:
        return None
    span = tran_span(stmts) or 10e-3
    span = min(max(span, 1e-6), 3600.0)
    position = time_base(span)
    micro = max(1, math.ceil(span * 1e6 - 1e-6))
    end = "%02d:%02d:%02d:%06d" % (micro // 3600_000_000, micro // 60_000_000 % 60, micro // 1_000_000 % 60,
                                   micro % 1_000_000)
    return "*@scope Scope %s 0 timebase=%d end=%s" % (node, position, end)


def before_end(text, extra):
    """text with extra before its top file's .end, so that SPICE's reader sees the same deck."""
    m = re.search(r"^\s*\.end\s*$", text, re.IGNORECASE | re.MULTILINE)
    return text[:m.start()] + extra + "\n" + text[m.start():] if m else text + "\n" + extra + "\n"


def read_raw(path):
    """An ASCII raw file's first plot: [(name, type)], [[values of point k]]."""
    with open(path, encoding="latin-1") as f:
        lines = f.read().splitlines()
    names, points, k = [], [], 0
    while k < len(lines) and not lines[k].startswith("Variables:"):
        k += 1
    k += 1
    while k < len(lines) and not lines[k].startswith("Values:"):
        words = lines[k].split()
        if len(words) >= 3:
            names.append((words[1].lower(), words[2].lower()))
        k += 1
    values = []
    for line in lines[k + 1:]:
        words = line.split()
        if len(words) == 2 and re.fullmatch(r"\d+", words[0]):
            if values:
                points.append(values)
            values = [float(words[1])]
        elif len(words) == 1 and values:
            values.append(float(words[0]))
        elif words:
            break  # the next plot
    if values:
        points.append(values)
    return names, [p for p in points if len(p) == len(names)]


def ngspice_reference(path, stmts, text, args):
    """ngspice's transient of the netlist at the scope's spacing: (node, times, values), or a reason."""
    span = tran_span(stmts)
    if span is None:
        return "no transient in the netlist"
    span = min(max(span, 1e-6), 3600.0)
    dt = TIME_BASE[time_base(span)] / 16
    # The reference host starts from the operating point only for a .tran line without uic.
    trans = [s.lower().split() for s in stmts if s.lower().startswith(".tran")]
    uic = not trans or "uic" in trans[0]
    if re.search(r"\btr(noise|random)\b", text, re.IGNORECASE):
        return "a random source"
    deck, in_control = [], False
    for line in text.splitlines():
        low = line.strip().lower()
        if in_control:
            in_control = not low.startswith(".endc")
            continue
        if low.startswith(".control"):
            in_control = True
            continue
        if low.startswith(".tran") or re.match(r"^\.end\s*$", low):
            continue
        deck.append(line)
    # Absolute, since ngspice runs in the netlist's folder (for its includes).
    path = os.path.abspath(path)
    base = os.path.join(os.path.dirname(path), ".kantelor-ngspice-" + os.path.basename(path))
    raw = base + ".raw"
    deck += [".control", "set filetype=ascii", "tran %.9g %.9g 0 %.9g%s" % (dt, span, dt / 32, " uic" if uic else ""),
             "write " + raw, ".endc", ".end"]
    try:
        with open(base, "w", encoding="latin-1") as f:
            f.write("\n".join(deck) + "\n")
        try:
            subprocess.run(["ngspice", "-b", base], capture_output=True, timeout=args.timeout,
                           cwd=os.path.dirname(path) or ".")
        except subprocess.TimeoutExpired:
            return "ngspice timed out"
        if not os.path.exists(raw):
            return "ngspice wrote nothing"
        names, points = read_raw(raw)
    finally:
        for f in (base, raw):
            if os.path.exists(f):
                os.unlink(f)
    if len(points) < 2 or not names or names[0][0] != "time":
        return "ngspice gave no transient"
    best = None
    for j, (name, kind) in enumerate(names[1:], 1):
        node = name[2:-1] if name.startswith("v(") and name.endswith(")") else name
        if kind != "voltage" or "." in node or "#" in node or ":" in node:
            continue
        column = [p[j] for p in points]
        swing = max(column) - min(column)
        if best is None or swing > best[0]:
            best = (swing, node, column)
    if best is None or not best[0] > 0:
        return "no node moves"
    return best[1], [p[0] for p in points], best[2], dt


def compare(csv_path, reference, dt):
    """The largest difference of the run's points from ngspice's, as a share of
    the swing: at the same time, and allowing each point half a point step
    either way in time (an edge a fraction of a column early or late)."""
    node, times, values = reference
    swing = max(values) - min(values)

    def at(t):
        j = min(max(bisect.bisect_left(times, t), 1), len(times) - 1)
        t0, t1, v0, v1 = times[j - 1], times[j], values[j - 1], values[j]
        return v0 + (v1 - v0) * (t - t0) / (t1 - t0) if t1 > t0 else v1

    with open(csv_path) as f:
        rows = [l.split(",") for l in f.read().splitlines()[2:] if l]
    if not rows:
        return None
    same, shifted = 0.0, 0.0
    for t, v in ((float(a), float(b)) for a, b in rows):
        same = max(same, abs(v - at(t)))
        lo, hi = bisect.bisect_left(times, t - dt / 2), bisect.bisect_right(times, t + dt / 2)
        near = [at(t - dt / 2), at(t + dt / 2)] + values[lo:hi]
        shifted = max(shifted, max(0.0, min(near) - v, v - max(near)))
    return same / swing, shifted / swing


def run_one(path, args):
    stmts = statements(path)
    with open(path, encoding="latin-1") as f:
        text = f.read()
    reference = ngspice_reference(path, stmts, text, args) if args.compare else None
    node = reference[0] if isinstance(reference, tuple) else None
    scope = scope_line(stmts, node)
    if scope is None:
        return path, "no node for a scope", 2, None
    text = before_end(text, scope)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=args.runtime_dir)
    copy = os.path.join(os.path.dirname(path), ".kantelor-corpus-" + os.path.basename(path))
    csv = copy + ".csv"
    error = None
    try:
        with open(copy, "w", encoding="latin-1") as f:
            f.write(text)
        cmd = [args.host, "run", copy, "--timeout", str(args.timeout)]
        if args.module_dir:
            cmd += ["--module-dir", args.module_dir]
        if isinstance(reference, tuple):
            cmd += ["--csv", csv]
        try:
            r = subprocess.run(cmd, capture_output=True, text=True, errors="replace",
                               timeout=args.timeout + 30, env=env)
            status, err = r.returncode, r.stderr
        except subprocess.TimeoutExpired:
            status, err = 4, "timeout"
        if status == 0 and isinstance(reference, tuple) and os.path.exists(csv):
            error = compare(csv, reference[:3], reference[3])
    finally:
        for f in (copy, csv):
            if os.path.exists(f):
                os.unlink(f)
    reason = ""
    if status != 0:
        lines = [l for l in err.splitlines() if ": warning:" not in l and l.strip()]
        # A run that was read but stopped says why on a "why:" line; the
        # host's banner lines before it tell nothing.
        why = [l.split("why: ", 1)[1] for l in lines if l.startswith("kantelor-host: why: ")]
        ended = [l for l in lines if l.startswith("kantelor-host: run ended:")]
        if why:
            reason = "run stopped: " + why[0]
        elif ended:
            reason = ended[0][len("kantelor-host: "):]
        else:
            lines = [l for l in lines if not l.startswith("kantelor-host: instrument ")]
            reason = lines[0] if lines else "exit %d" % status
        reason = reason.replace(copy, path)
    elif reference is not None and not isinstance(reference, tuple):
        error = reference  # why there is no comparison
    return path, reason, status, error


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("corpus")
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--host", default=os.path.join(here, "..", "build", "release", "bin", "kantelor-host"))
    ap.add_argument("--module-dir", default="")
    ap.add_argument("--timeout", type=int, default=60)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--list", action="store_true", help="print every file's outcome")
    ap.add_argument("--compare", action="store_true", help="compare each trace with ngspice's")
    args = ap.parse_args()
    args.runtime_dir = tempfile.mkdtemp(prefix="kantelor-corpus-")

    files = []
    for root, _, names in os.walk(args.corpus):
        for n in names:
            if n.lower().endswith((".cir", ".sp", ".net")) and not n.startswith(".kantelor-corpus-"):
                files.append(os.path.join(root, n))
    files.sort()
    def claimed(f):
        try:
            return CLAIMED >= kinds(statements(f)) != set()
        except Missing:
            return False
    eligible = [f for f in files if claimed(f)]
    print("%d netlists, %d use only R C L V I D H F X E G S W K Q M J B" % (len(files), len(eligible)))
    # A file whose every element lies inside a subcircuit is a library that
    # others include: nothing of it runs by itself, in ngspice either.
    libraries = [f for f in eligible if first_node(statements(f)) is None and not any(
        s.strip()[:1].lower() in CLAIMED and not s.strip().startswith(".") for s in top_level(statements(f)))]
    if libraries:
        print("%d of them libraries (no element outside a subcircuit), left out of the share:" % len(libraries))
        for f in libraries:
            print("    " + os.path.relpath(f, args.corpus))
        eligible = [f for f in eligible if f not in libraries]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda f: run_one(f, args), eligible))
    ran = [r for r in results if r[2] == 0]
    refused = [r for r in results if r[2] != 0]
    for path, reason, status, error in results:
        if args.list or status != 0:
            shown = reason
            if status == 0:
                shown = "ran" if error is None else "ran, %.3g %% off ngspice (%.3g %% within half a step)" % (
                    100 * error[0], 100 * error[1]) if isinstance(error, tuple) else "ran (%s)" % error
            print("%s: %s" % (os.path.relpath(path, args.corpus), shown))
    def cause(reason):
        stopped = re.match(r"run stopped: .*? was refused for (.*?)(?: within| \(|,(?! which)|\. |$)", reason)
        if stopped:
            return "run stopped: " + stopped.group(1)
        text = re.sub(r"^.*?:\d+: ", "", reason)
        text = re.sub(r"^(element|subcircuit|model) '[^']*'(: )?", "", text)
        return re.sub(r"'[^']*'|\{[^}]*\}", "...", text)
    causes = collections.Counter(cause(r[1]) for r in refused)
    print("\nmain refusals:")
    for cause, n in causes.most_common(12):
        print("  %3d  %s" % (n, cause))
    share = 100.0 * len(ran) / len(eligible) if eligible else 0.0
    print("\nread and run: %d of %d (%.0f %%)" % (len(ran), len(eligible), share))
    if args.compare:
        compared = [r for r in ran if isinstance(r[3], tuple)]
        print("compared with ngspice: %d (the others: no transient, no moving node, a random source, or ngspice failed)" % len(compared))
        for k, how in ((0, "at the same times"), (1, "allowing half a point step in time")):
            close = [r for r in compared if r[3][k] <= 0.01]
            if compared:
                print("within 1 %% of the swing %s: %d of %d (%.0f %%)" % (
                    how, len(close), len(compared), 100.0 * len(close) / len(compared)))
        for path, _, _, error in sorted(compared, key=lambda r: -r[3][0]):
            if error[0] > 0.01:
                print("  %6.2f %% (%.2f %%)  %s" % (100 * error[0], 100 * error[1], os.path.relpath(path, args.corpus)))


if __name__ == "__main__":
    sys.exit(main())
