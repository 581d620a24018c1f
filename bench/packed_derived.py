"""Derived packed sequences on a circuit of 10^5 gates.

For copy, repeat(1000), control(2), reverse, inverse and decompose of a
GateChainPacked it prints the time per call and per gate and the change of
sys.getallocatedblocks() over the call (the result kept): copy, repeat and
control should cost the same at any length, the other three one native pass
that makes no Python object per gate. The circuit holds rotations, s and t,
CNOTs, some composite gates and unitary gates sharing two stored matrices;
the per-gate figures of reverse, inverse and
decompose are printed for a circuit of plain one- and two-qubit gates too.
Last, to_openqasm of 10^5 plain gates against an f-string writer over
components(i) of the same store (texts checked equal).
"""

import os
import sys

import numpy as np

from zelvane.backend.gate.gatecore import QuantumGate
from zelvane.backend.gatechain.packed import GateChainPacked

from timing import best_of

N_QUBITS = 20
COUNT = 10**5


def circuit(count, composite=True, matrices=False):
    rng = np.random.default_rng(3)
    seq = GateChainPacked(N_QUBITS, "C")
    shared = [np.array([[0, 1], [1, 0]], dtype=complex), np.array([[1, 0], [0, 1j]], dtype=complex)]
    child = GateChainPacked(3, "B")
    child.addMultiTargetGate("h", [0, 1, 2])
    child.addMultiTargetGate("x", [1], control=0)
    made = 0
    while made < count:
        q = int(rng.integers(N_QUBITS - 3))
        kind = made % 5
        if kind == 0:
            seq.addMultiTargetGate("rz", [q], parameters=float(rng.normal()))
        elif kind == 1:
            seq.addMultiTargetGate("s" if made % 2 else "t", [q])
        elif kind == 2:
            seq.addMultiTargetGate("x", [q + 1], control=q)
        elif kind == 3 and composite and made % 100 == 3:
            seq.append(child, [q, q + 1, q + 2])
        elif kind == 3 and matrices:
            seq.add_gate(QuantumGate("unitary", [q], matrix=shared[made % len(shared)]))
        else:
            seq.addMultiTargetGate("rx", [q], parameters=0.25)
        made += 1
    return seq


def measure(label, fn, count):
    import gc
    gc.collect()
    before = sys.getallocatedblocks()
    result = fn()
    grown = sys.getallocatedblocks() - before
    seconds = best_of(5, fn)
    print(f"{label:12s} {seconds * 1e6:10.1f} us per call {seconds / count * 1e9:8.2f} ns per gate "
          f"{grown:6d} blocks")
    return result


def qasm_baseline(store, n):
    out = ["OPENQASM 3.0;", 'include "stdgates.inc";', f"qubit[{n}] q;"]
    comp = store.components
    for i in range(len(store)):
        gid, t, c, _, p, *_ = comp(i)
        if p:
            out.append(f"{gid}({p[0]!r}) q[{t[0]}];")
        elif c:
            out.append(f"c{gid} q[{c[0]}], q[{t[0]}];")
        else:
            out.append(f"{gid} q[{t[0]}];")
    out.append("")
    return "\n".join(out)


def main():
    print(f"load average: {os.getloadavg()}")
    for label, count, composite in (("mixed circuit", COUNT, True), ("plain gates", COUNT, False),
                                    ("mixed, a tenth", COUNT // 10, True)):
        seq = circuit(count, composite, matrices=composite)
        print(f"{label}: {len(seq)} gates")
        measure("copy", seq.copy, count)
        measure("repeat(1000)", lambda: seq.repeat(1000), count)
        measure("control(2)", lambda: seq.control(2), count)
        measure("reverse", seq.reverse, count)
        measure("inverse", seq.inverse, count)
        measure("decompose", seq.decompose, count)
        print(f"{'':12s} bytes per gate: receiver {seq.storage_bytes / count:.1f}, inverse "
              f"{seq.inverse().storage_bytes / count:.1f}, reverse {seq.reverse().storage_bytes / count:.1f}")

    plain = circuit(COUNT, composite=False)
    text = plain.to_openqasm()
    assert text == qasm_baseline(plain._native, N_QUBITS)
    ours = best_of(3, plain.to_openqasm)
    base = best_of(3, lambda: qasm_baseline(plain._native, N_QUBITS))
    print(f"to_openqasm: {ours / COUNT * 1e9:.0f} ns per gate, {ours / base:.2f}x the f-string writer over "
          f"components (target <= 2)")


if __name__ == "__main__":
    main()
