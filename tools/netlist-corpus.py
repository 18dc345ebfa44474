#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs a corpus of SPICE netlists (for example ngspice's examples/ and tests/)
through kantelor-host and reports the share that is read and run.

A netlist takes part when every element it uses, counting the elements of
the files it includes, is of a kind the reference host claims (R C L V I D
H F X E G S W); a netlist with a CIDER numerical-device model (NUMD), which
makes its D lines another device, does not. For each such file a copy is written beside it with a
"*@scope" line on the first node of its first element that is not ground,
a time base that shows its .tran span in ten divisions and an end time at
that span; the copy is run with `kantelor-host run` and removed.

    tools/netlist-corpus.py CORPUS_DIR [--host BIN] [--module-dir DIR]
                            [--timeout S] [--jobs N] [--list]

CORPUS_DIR is searched for *.cir, *.sp and *.net files. The corpus's own
files are only read; the copies are deleted whatever happens.
"""
import argparse
import collections
import concurrent.futures
import math
import os
import re
import subprocess
import sys
import tempfile

CLAIMED = set("rclvidhfxegswkq")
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


# Model types that make a D line another device: CIDER's numerical diode.
OTHER_DEVICES = {"numd": "numd"}


def kinds(stmts):
    """The element kinds used: first letters, and the devices that models make of them."""
    found = {s[0].lower() for s in stmts if s[0] not in ".+" and s[0].isalpha()}
    for s in stmts:
        words = re.split(r"[\s(]+", s.strip().lower())
        if words[0] == ".model" and len(words) > 2 and words[2] in OTHER_DEVICES:
            found.add(OTHER_DEVICES[words[2]])
    return found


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
    for s in stmts:
        words = re.split(r"[\s,()]+", s.strip().lower())
        if words[0] == ".tran":
            values = [number(w) for w in words[1:] if number(w) is not None]
            if len(values) >= 2:
                return values[1]
    return None


def scope_line(stmts):
    node = first_node(stmts)
    if node is None:
        return None
    span = tran_span(stmts) or 10e-3
    span = min(max(span, 1e-6), 3600.0)
    position = 1
    for p in range(26, 0, -1):
        if TIME_BASE[p] * 10 >= span:
            position = p
            break
    micro = max(1, math.ceil(span * 1e6))
    end = "%02d:%02d:%02d:%06d" % (micro // 3600_000_000, micro // 60_000_000 % 60, micro // 1_000_000 % 60,
                                   micro % 1_000_000)
    return "*@scope Scope %s 0 timebase=%d end=%s" % (node, position, end)


def run_one(path, args):
    stmts = statements(path)
    scope = scope_line(stmts)
    if scope is None:
        return path, "no node for a scope", 2
    with open(path, encoding="latin-1") as f:
        text = f.read()
    # Before the top file's .end, so that SPICE's reader sees the same deck.
    m = re.search(r"^\s*\.end\s*$", text, re.IGNORECASE | re.MULTILINE)
    text = text[:m.start()] + scope + "\n" + text[m.start():] if m else text + "\n" + scope + "\n"
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=args.runtime_dir)
    copy = os.path.join(os.path.dirname(path), ".kantelor-corpus-" + os.path.basename(path))
    try:
        with open(copy, "w", encoding="latin-1") as f:
            f.write(text)
        cmd = [args.host, "run", copy, "--timeout", str(args.timeout)]
        if args.module_dir:
            cmd += ["--module-dir", args.module_dir]
        try:
            r = subprocess.run(cmd, capture_output=True, text=True, errors="replace",
                               timeout=args.timeout + 30, env=env)
            status, err = r.returncode, r.stderr
        except subprocess.TimeoutExpired:
            status, err = 4, "timeout"
    finally:
        os.unlink(copy)
    reason = ""
    if status != 0:
        lines = [l for l in err.splitlines() if ": warning:" not in l and l.strip()]
        reason = lines[0] if lines else "exit %d" % status
        reason = reason.replace(copy, path)
    return path, reason, status


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("corpus")
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--host", default=os.path.join(here, "..", "build", "release", "bin", "kantelor-host"))
    ap.add_argument("--module-dir", default="")
    ap.add_argument("--timeout", type=int, default=60)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--list", action="store_true", help="print every file's outcome")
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
    print("%d netlists, %d use only R C L V I D H F X E G" % (len(files), len(eligible)))
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda f: run_one(f, args), eligible))
    ran = [r for r in results if r[2] == 0]
    refused = [r for r in results if r[2] != 0]
    for path, reason, status in results:
        if args.list or status != 0:
            print("%s: %s" % (os.path.relpath(path, args.corpus), "ran" if status == 0 else reason))
    def cause(reason):
        text = re.sub(r"^.*?:\d+: ", "", reason)
        text = re.sub(r"^(element|subcircuit|model) '[^']*'(: )?", "", text)
        return re.sub(r"'[^']*'|\{[^}]*\}", "...", text)
    causes = collections.Counter(cause(r[1]) for r in refused)
    print("\nmain refusals:")
    for cause, n in causes.most_common(12):
        print("  %3d  %s" % (n, cause))
    share = 100.0 * len(ran) / len(eligible) if eligible else 0.0
    print("\nread and run: %d of %d (%.0f %%)" % (len(ran), len(eligible), share))


if __name__ == "__main__":
    sys.exit(main())
