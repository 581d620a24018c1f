"""Packed executor speed: time per gate and overhead over the bare kernels.

Circuit: layers of random one-qubit rotations on every qubit followed by a
ring of CNOTs, about 40 gates per qubit. For each n it prints

- exec: execute_gate_sequence_packed, time per gate;
- kernels: the same gates as calls of the `_little` functions from Python,
  time per gate (an upper bound of the kernels' own time: it includes the
  Python call of each function);
- walk: the executor on a store of as many "i" gates on the same qubits, time
  per gate: walking, validation and dispatch without any amplitude work;
- exec/kernels: the executor's time over the kernels' time;
- exec-kernels: the difference per gate (negative where the Python call of
  each `_little` function costs more than the executor's whole overhead).

Usage: python bench/packed_exec.py [n ...]   (default 12 20 24)
"""

import sys
import time

import numpy as np

from zelvane.backend.cgates import svkern

from timing import load_average

GATES_PER_QUBIT = 40


def circuit(n, rng):
    gates = []
    for _ in range(GATES_PER_QUBIT // 2):
        for q in range(n):
            gates.append((str(rng.choice(["rx", "ry", "rz"])), q, float(rng.uniform(-3, 3))))
        for q in range(n):
            gates.append(("cx", (q + 1) % n, q))
    return gates


def as_store(gates, identity=False):
    store = svkern.GateChainPackedNative()
    for gate_id, target, extra in gates:
        if identity:
            store.append_fields("i", (target,), None, None, None, None, None, None, None)
        elif gate_id == "cx":
            store.append_fields("cx", (target,), (extra,), None, None, None, None, None, None)
        else:
            store.append_fields(gate_id, (target,), None, None, (extra,), None, None, None, None)
    return store


def run_kernels(n, psi, gates):
    for gate_id, target, extra in gates:
        if gate_id == "cx":
            svkern.x_little(n, psi, [extra], [1], target)
        else:
            getattr(svkern, gate_id + "_little")(n, psi, [], [], target, extra)


def best_times(repeats, *fns):
    """Best time of each function, running them in turn so that load from
    elsewhere on the machine spreads over all of them alike."""
    best = [float("inf")] * len(fns)
    for _ in range(repeats):
        for k, fn in enumerate(fns):
            start = time.perf_counter()
            fn()
            best[k] = min(best[k], time.perf_counter() - start)
    return best


def main(sizes):
    print(load_average())
    rng = np.random.default_rng(7)
    print(f"threads: {svkern.max_threads()}, dtype complex128, {GATES_PER_QUBIT} gates per qubit")
    print(f"{'n':>3} {'gates':>6} {'exec us/gate':>13} {'kernels us/gate':>16} {'walk us/gate':>13} {'exec/kernels':>13} {'exec-kernels us/gate':>21}")
    for n in sizes:
        gates = circuit(n, rng)
        store, identities = as_store(gates), as_store(gates, identity=True)
        psi = np.zeros(1 << n, np.complex128)
        psi[0] = 1
        repeats = 20 if n <= 16 else 4
        executor, kernels, walk = best_times(
            repeats,
            lambda: svkern.execute_gate_sequence_packed(n, psi, store),
            lambda: run_kernels(n, psi, gates),
            lambda: svkern.execute_gate_sequence_packed(n, psi, identities),
        )
        count = len(gates)
        print(f"{n:>3} {count:>6} {executor / count * 1e6:>13.3f} {kernels / count * 1e6:>16.3f} "
              f"{walk / count * 1e6:>13.3f} {executor / kernels:>13.3f} "
              f"{(executor - kernels) / count * 1e6:>21.3f}")


if __name__ == "__main__":
    main([int(a) for a in sys.argv[1:]] or [12, 20, 24])
