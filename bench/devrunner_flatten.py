"""Cost of flattening gate streams for the GPU executor.

Three streams of QuantumGate records, each flattened with
list(executor._iter_flatten_sequence(gates)):
  - 10**5 primitive gates, which pass through: time per gate (aim: under
    0.5 us);
  - composite gates of four children each: time per produced gate, and its
    ratio to constructing the same child gates directly with QuantumGate
    (aim: at most 1.5);
  - rzz gates, each lowered to x, rz, x: time per produced gate, and its
    ratio to constructing those three gates directly (aim: at most 1.5).

The executor is made without its constructor (flattening needs neither the
GPU companion nor any setting).

    python bench/devrunner_flatten.py [count]
"""

import os
import sys

from zelvane.backend.execution.devrunner import CuCircuitExecutor
from zelvane.backend.gate.gatecore import QuantumGate as G

from timing import best_of

REPEATS = 7


def primitive_gates(count):
    kinds = [lambda q: G("h", q), lambda q: G("cx", q, control=(q + 1) % 8),
             lambda q: G("rz", q, parameter=0.25), lambda q: G("crx", q, control=(q + 3) % 8, parameter=0.5)]
    return [kinds[k % 4](k % 8) for k in range(count)]


def composite_gates(count):
    children = (G("h", 0), G("cx", 1, control=0), G("rz", 2, parameter=0.3), G("x", 3, control=(1,), control_state=(0,)))
    return [G("block", target=(k % 8, (k + 1) % 8, (k + 2) % 8, (k + 3) % 8), control=((k + 4) % 8,),
              block_gate_sequence=children) for k in range(count // 4)]


def direct_children(blocks):
    """The fields of each composite's children on their final qubits."""
    out = []
    for block in blocks:
        for child in block.block_gate_sequence:
            out.append((child.id, tuple(block.target[p] for p in child.target),
                        block.control + tuple(block.target[p] for p in child.control),
                        block.control_state + child.control_state, child.name, child.parameter))
    return out


def build_children(fields):
    # Keyword calls, as code that builds gates writes them.
    return [G(id=i, target=t, control=c, control_state=s, name=n, parameter=p, block_gate_sequence=None,
              matrix=None, classical_target=None) for i, t, c, s, n, p in fields]


def rzz_gates(count):
    return [G("rzz", target=(k % 8, (k + 1) % 8), parameter=0.5) for k in range(count // 3)]


def direct_lowering(gates):
    out = []
    for g in gates:
        first, second = g.target
        controls, states = g.control + (first,), g.control_state + (1,)
        out.append(G("x", target=second, control=controls, control_state=states))
        out.append(G("rz", target=second, control=g.control, control_state=g.control_state, parameter=g.parameter))
        out.append(G("x", target=second, control=controls, control_state=states))
    return out


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    ex = CuCircuitExecutor.__new__(CuCircuitExecutor)
    print(f"load average {os.getloadavg()[0]:.2f}; {count} gates per stream; best of {REPEATS}")

    gates = primitive_gates(count)
    t = best_of(REPEATS, lambda: list(ex._iter_flatten_sequence(gates)))
    print(f"primitive pass-through: {t / count * 1e6:.3f} us per gate (aim < 0.5)")

    blocks = composite_gates(count)
    produced = 4 * len(blocks)
    assert len(list(ex._iter_flatten_sequence(blocks))) == produced
    direct = direct_children(blocks)
    t_flat = best_of(REPEATS, lambda: list(ex._iter_flatten_sequence(blocks)))
    t_direct = best_of(REPEATS, lambda: build_children(direct))
    print(f"composite children: {t_flat / produced * 1e6:.3f} us per produced gate, "
          f"direct construction {t_direct / produced * 1e6:.3f} us; ratio {t_flat / t_direct:.2f} (aim <= 1.5)")

    rzz = rzz_gates(count)
    produced = 3 * len(rzz)
    t_flat = best_of(REPEATS, lambda: list(ex._iter_flatten_sequence(rzz)))
    t_direct = best_of(REPEATS, lambda: direct_lowering(rzz))
    print(f"rzz lowering: {t_flat / produced * 1e6:.3f} us per produced gate, "
          f"direct construction {t_direct / produced * 1e6:.3f} us; ratio {t_flat / t_direct:.2f} (aim <= 1.5)")


if __name__ == "__main__":
    main()
