"""OpenQASM export and import of a GateChain, per gate.

A circuit of `count` gates on 20 qubits (default 10**5): layers of h,
rotations with parameters that are no short decimals and CNOTs, then a
measurement of every qubit. For both versions it prints the export time per
gate and its ratio to this script's own writer (one f-string per gate over
the same gates' attributes, joined once; its text is checked equal to the
export's), and the import time per gate at a tenth of the size and at the
full size, whose ratio shows whether reading stays linear.

    python bench/qasm_conversion.py [count]
"""

import os
import sys

import numpy as np

from zelvane.backend.gatechain.gatechain import GateChain

from timing import best_of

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


if __name__ == "__main__":
    main()
