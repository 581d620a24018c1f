"""Time per gate of GateChain's builders and derived sequences.

On `count` gates over 20 qubits (default 10**5): addMultiTargetGate over all
20 targets, add_gate(gateCreator(...)), and then inverse, reverse and
decompose of the built sequence. Each is printed in microseconds per gate and
as a ratio to the floor every builder pays: one QuantumGate made with the
nine keywords gateCreator passes (after the same parameter validation), in
the same run.

    python bench/gatechain_builders.py [count]
"""

import os
import sys

from zelvane.backend.gate.gatecore import QuantumGate
from zelvane.backend.gate.validation import validate_gate_parameters
from zelvane.backend.gatechain.gatechain import GateChain

from timing import best_of

N = 20


def multi_target(count, n=N):
    """`count` rx gates added n at a time by addMultiTargetGate."""
    seq = GateChain(n)
    targets = list(range(n))
    for _ in range(count // n):
        seq.addMultiTargetGate("rx", targets, parameters=0.25)
    return seq


def one_by_one(count, n=N):
    """`count` rx gates added one by one, each made by gateCreator."""
    seq = GateChain(n)
    for i in range(count):
        seq.add_gate(seq.gateCreator("rx", i % n, parameters=0.25))
    return seq


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 10**5
    print(f"load average {os.getloadavg()[0]:.2f}; {count} gates on {N} qubits")

    def floor():
        for i in range(count):
            QuantumGate(id="rx", target=i % N, control=None, control_state=None,
                        parameter=validate_gate_parameters("rx", 0.25), matrix=None,
                        block_gate_sequence=None, name=None, classical_target=None)

    built = multi_target(count)
    # a tenth of the gates inside composite gates, so decompose expands some
    nested = GateChain(N)
    block = tuple(built.data()[:10])
    for i in range(count // 10):
        nested.add_gate(QuantumGate("block", range(N), block_gate_sequence=block))

    base = best_of(3, floor) / count
    rows = [
        ("QuantumGate, nine keywords", base),
        ("addMultiTargetGate (20 targets)", best_of(3, lambda: multi_target(count)) / count),
        ("add_gate(gateCreator(...))", best_of(3, lambda: one_by_one(count)) / count),
        ("inverse", best_of(3, built.inverse) / count),
        ("reverse", best_of(3, built.reverse) / count),
        ("decompose (flat)", best_of(3, built.decompose) / count),
        ("decompose (composites of 10)", best_of(3, nested.decompose) / count),
    ]
    for name, t in rows:
        print(f"{name:32s} {t * 1e6:7.3f} us/gate  {t / base:5.2f}x the record")


if __name__ == "__main__":
    main()
