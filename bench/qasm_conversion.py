"""OpenQASM export and import of a GateChain, per gate.

A circuit of `count` gates on 20 qubits (default 10**5): layers of h,
rotations with parameters that are no short decimals and CNOTs, then a
measurement of every qubit. For both versions it prints the export time per
gate and its ratio to this script's own writer (one f-string per gate over
the same gates' attributes, joined once; its text is checked equal to the
export's), and the import time per gate at a tenth of the size and at the
full size, whose ratio shows whether reading stays linear.

Then reading crafted text: for each shape of hostile text (long runs of
digits, blanks, modifiers, operands, unclosed comments, deep expressions,
...) the reading time per character at 10^4 and 10^6 characters, as a ratio
to the time per character of ordinary text of the same length (the export of
the circuit above). A reader linear in its text keeps every ratio near or
below 1 at both lengths; one that is not shows a ratio that grows a
hundredfold from the first length to the second.

    python bench/qasm_conversion.py [count]
"""

import os
import sys

import numpy as np

from zelvane.backend.gatechain.gatechain import GateChain

from timing import best_of, load_average

N = 20


def circuit(count):
    rng = np.random.default_rng(7)
    seq = GateChain(N)
    made = 0
    while made < count - N:
        q = int(rng.integers(N))
        kind = made % 3
        if kind == 0:
            seq.add_gate(seq.gateCreator("h", q))
        elif kind == 1:
            seq.add_gate(seq.gateCreator("rx", q, parameters=float(rng.normal())))
        else:
            seq.add_gate(seq.gateCreator("cx", (q + 1) % N, control=[q]))
        made += 1
    for q in range(N):
        seq.measure([q], [q])
    return seq


def baseline(seq, version):
    """The bench's own writer: one f-string per gate."""
    names = {"h": "h", "rx": "rx", "cx": "cx"}
    out = []
    if version == 3:
        out += ["OPENQASM 3.0;", 'include "stdgates.inc";', f"qubit[{N}] q;", f"bit[{N}] c;"]
    else:
        out += ["OPENQASM 2.0;", 'include "qelib1.inc";', f"qreg q[{N}];", f"creg c[{N}];"]
    for g in seq.data():
        gid, t, c, p = g.id, g.target, g.control, g.parameter
        if gid == "measure":
            out.append(f"c[{g.classical_target[0]}] = measure q[{t[0]}];" if version == 3
                       else f"measure q[{t[0]}] -> c[{g.classical_target[0]}];")
        elif p:
            out.append(f"{names[gid]}({p[0]!r}) q[{t[0]}];")
        elif c:
            out.append(f"{names[gid]} q[{c[0]}], q[{t[0]}];")
        else:
            out.append(f"{names[gid]} q[{t[0]}];")
    out.append("")
    return "\n".join(out)


HEAD = f'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[{N}] q;\nbit[{N}] c;\n'

# shape -> body of about n characters (read or refused, as it comes)
CRAFTED = {
    "digits glued to a word": lambda n: "rx(" + "1" * n + "a) q[0];",
    "one long literal": lambda n: "rx(" + "1" * n + ") q[0];",
    "blanks in an operand": lambda n: "h q" + " " * n + "x;",
    "blanks in a measurement": lambda n: "measure q[0]" + " " * n + "x;",
    "blanks in a declaration": lambda n: "qubit" + " " * n + "!;",
    "blanks in an assignment": lambda n: "c" + " " * n + "x = measure q[0];",
    "unclosed comments": lambda n: "h q[0];" + "/*a" * (n // 3),
    "run of modifiers": lambda n: "ctrl @ " * (n // 7) + "x q[0];",
    "long barrier": lambda n: "barrier q[0]" + ", q[1]" * (n // 6) + ";",
    "long operand list": lambda n: "h q[0]" + ", q[1]" * (n // 6) + ";",
    "long identifier": lambda n: "x" * n + " q[0];",
    "long index": lambda n: "x q[" + "9" * n + "];",
    "long register size": lambda n: "qubit[" + "9" * n + "] r;",
    "line breaks in a comment": lambda n: "/*" + "\n" * n + "*/ h q[0];",
    "long sum": lambda n: "rx(" + "1+" * (n // 2) + "1) q[0];",
    "deep parentheses": lambda n: "rx(" + "(" * (n // 2) + "1" + ")" * (n // 2) + ") q[0];",
    "run of signs": lambda n: "rx(" + "-" * n + "1) q[0];",
    "run of blanks": lambda n: "h" + " \t\n" * (n // 3) + "q[0];",
    "long fraction and exponent": lambda n: "rx(0." + "0" * (n // 2) + "1e" + "0" * (n // 2) + "1) q[0];",
    "comment starts in a line comment": lambda n: "//" + "/*" * (n // 2) + "\nh q[0];",
}


def read_time_per_char(text, repeats):
    def read():
        try:
            GateChain.from_openqasm(text)
        except ValueError:
            pass
    return best_of(repeats, read) / len(text)


def ordinary_text(lines, n):
    """The circuit's own gate lines, repeated up to about n characters."""
    body, size, i = [], len(HEAD), 0
    while size < n:
        body.append(lines[i % len(lines)])
        size += len(body[-1]) + 1
        i += 1
    return HEAD + "\n".join(body) + "\n"


def crafted_rows(seq):
    lines = [line for line in seq.to_openqasm().splitlines()[4:] if line]
    sizes = (10**4, 10**6)
    ordinary = {n: read_time_per_char(ordinary_text(lines, n), 5 if n < 10**5 else 2) for n in sizes}
    print(f"crafted text, {load_average()}; ordinary text "
          + ", ".join(f"{ordinary[n] * 1e9:.0f} ns/char at {n}" for n in sizes))
    for shape, body in CRAFTED.items():
        figures = []
        for n in sizes:
            t = read_time_per_char(HEAD + body(n - len(HEAD)), 5 if n < 10**5 else 2)
            figures.append(f"{t * 1e9:7.0f} ns/char at {n:>7d} ({t / ordinary[n]:5.2f}x ordinary)")
        print(f"  {shape:34s} " + "   ".join(figures))


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 10**5
    print(f"load average {os.getloadavg()[0]:.2f}; {count} gates on {N} qubits")
    big, small = circuit(count), circuit(count // 10)
    for version, export in ((3, lambda s: s.to_openqasm()), (2, lambda s: s.to_openqasm2())):
        assert export(big) == baseline(big, version)
        t_export = best_of(3, lambda: export(big)) / count
        t_base = best_of(3, lambda: baseline(big, version)) / count
        text_small, text_big = export(small), export(big)
        t_small = best_of(3, lambda: GateChain.from_openqasm(text_small)) / (count // 10)
        t_big = best_of(2, lambda: GateChain.from_openqasm(text_big)) / count
        print(f"OpenQASM {version}.0: export {t_export * 1e6:6.3f} us/gate, {t_export / t_base:4.2f}x the f-string "
              f"writer; import {t_small * 1e6:6.2f} us/gate at {count // 10}, {t_big * 1e6:6.2f} at {count} "
              f"({t_big / t_small:4.2f}x)")
    crafted_rows(big)


if __name__ == "__main__":
    main()
