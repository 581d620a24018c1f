"""Host-side cost and overlap of the GPU executor's chunk pipeline.

The GPU companion is replaced by a minimal in-process one (below, not part
of the package) whose fusion and execution do no work, or sleep a fixed time
per chunk (releasing the interpreter lock, as the real companion does).

1. Host overhead: CuCircuitExecutor.run of a circuit of `count` QuantumGate
   records (one- and two-qubit gates, controlled rotations, 5% identities)
   with a companion doing no work: time per gate, covering flattening,
   dropping identities, chunking, fusion calls and submission (aim: under
   2 us). Also a variant with composite and rzz gates, per produced gate.
2. Overlap: fusion and execution each sleep 10 ms per chunk. Prints the
   timeline of every chunk and checks that fusing chunk k+1 starts before
   chunk k finishes executing, that no more than two chunks are ever between
   submission and the end of their execution, and that the wall time stays
   within the no-work run plus all fusion delays plus two execution delays.

    python bench/devrunner_pipeline.py [count]
"""

import os
import sys
import threading
import time
import types

import numpy as np

from zelvane.backend.execution.devrunner import CuCircuitExecutor
from zelvane.backend.gate.gatecore import QuantumGate as G

from timing import best_of

REPEATS = 5
DELAY = 0.010


class Prepared:
    __slots__ = ("index", "gate_count")

    def __init__(self, index, gate_count):
        self.index, self.gate_count = index, gate_count


class Companion:
    def __init__(self, delay=0.0):
        self.delay = delay
        self.timeline = []  # (what, chunk, start, end)
        self.lock = threading.Lock()
        module = types.ModuleType("zelvane_cu12.cuvkern")
        module.DeviceState = types.SimpleNamespace(zero_state=self.zero_state)
        module.prepare_fusion_chunk_gates = self.prepare
        module.execute_prepared_fusion_chunk = self.execute
        self.module = module

    def zero_state(self, n, dtype="complex128", device="gpu"):
        return types.SimpleNamespace(n=n, to_numpy=None)

    def prepare(self, n, gates, max_gates_per_group=512):
        start = time.perf_counter()
        index = len([t for t in self.timeline if t[0] == "fuse"])
        if self.delay:
            time.sleep(self.delay)
        with self.lock:
            self.timeline.append(("fuse", index, start, time.perf_counter()))
        return Prepared(index, len(gates))

    def execute(self, state, prepared):
        start = time.perf_counter()
        if self.delay:
            time.sleep(self.delay)
        with self.lock:
            self.timeline.append(("run", prepared.index, start, time.perf_counter()))


def install(companion):
    package = types.ModuleType("zelvane_cu12")
    package.__path__ = []
    package.cuvkern = companion.module
    sys.modules["zelvane_cu12"] = package
    sys.modules["zelvane_cu12.cuvkern"] = companion.module


class Circuit:
    def __init__(self, n, gates):
        self.gates, self.n = gates, n
        self.gate_sequence = types.SimpleNamespace(data=lambda: self.gates)

    def get_num_qubits(self):
        return self.n


def plain_circuit(count, rng):
    gates = []
    for k in range(count):
        q = k % 10
        roll = rng.random()
        if roll < 0.05:
            gates.append(G("i", q))
        elif roll < 0.4:
            gates.append(G("h", q))
        elif roll < 0.7:
            gates.append(G("cx", q, control=(q + 1) % 10))
        elif roll < 0.85:
            gates.append(G("crz", q, control=(q + 3) % 10, parameter=float(roll)))
        else:
            gates.append(G("swap", (q, (q + 5) % 10)))
    return gates


def composite_circuit(count, rng):
    """About `count` produced gates: composites of four children and rzz gates."""
    children = (G("h", 0), G("cx", 1, control=0), G("rz", 2, parameter=0.3), G("rzz", (0, 3), parameter=0.2))
    gates, produced = [], 0
    while produced < count:
        q = int(rng.integers(10))
        if rng.random() < 0.5:
            gates.append(G("block", target=(q, (q + 1) % 10, (q + 2) % 10, (q + 3) % 10), block_gate_sequence=children))
            produced += 6
        else:
            gates.append(G("rzz", (q, (q + 4) % 10), parameter=0.7))
            produced += 3
    return gates, produced


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    rng = np.random.default_rng(1)
    print(f"load average {os.getloadavg()[0]:.2f}; {count} gates; best of {REPEATS}")

    idle = Companion()
    install(idle)
    ex = CuCircuitExecutor()
    plain = Circuit(10, plain_circuit(count, rng))
    t_plain = best_of(REPEATS, lambda: ex.run(plain))
    print(f"host overhead, plain gates: {t_plain / count * 1e6:.3f} us per gate (aim < 2)")
    gates, produced = composite_circuit(count, rng)
    mixed = Circuit(10, gates)
    t_mixed = best_of(REPEATS, lambda: ex.run(mixed))
    print(f"host overhead, composites and rzz: {t_mixed / produced * 1e6:.3f} us per produced gate "
          f"({produced} produced from {len(gates)})")

    slow = Companion(DELAY)
    install(slow)
    ex = CuCircuitExecutor()
    start = time.perf_counter()
    ex.run(plain)
    wall = time.perf_counter() - start
    fuses = sorted((t for t in slow.timeline if t[0] == "fuse"), key=lambda t: t[1])
    runs = sorted((t for t in slow.timeline if t[0] == "run"), key=lambda t: t[1])
    chunks = len(runs)
    print(f"\noverlap with {DELAY * 1e3:.0f} ms per fusion and per execution, {chunks} chunks "
          "(times in ms from the first fusion):")
    origin = fuses[0][2]
    for k in range(chunks):
        f, r = fuses[k], runs[k]
        print(f"  chunk {k:2d}: fuse {1e3 * (f[2] - origin):7.1f} .. {1e3 * (f[3] - origin):7.1f}   "
              f"run {1e3 * (r[2] - origin):7.1f} .. {1e3 * (r[3] - origin):7.1f}")
    overlapped = all(fuses[k + 1][2] < runs[k][3] for k in range(chunks - 1))
    # A chunk is in flight from its submission (the end of its fusion) to the end of its execution.
    in_flight = max(sum(1 for j in range(chunks) if fuses[j][3] <= fuses[k][3] < runs[j][3])
                    for k in range(chunks))
    budget = t_plain + chunks * DELAY + 2 * DELAY
    print(f"fusing chunk k+1 starts before chunk k ends, for every k: {overlapped}")
    print(f"most chunks in flight at once: {in_flight} (limit 2)")
    print(f"wall time {wall * 1e3:.1f} ms; budget (no-work run + all fusion delays + two execution delays) "
          f"{budget * 1e3:.1f} ms; ratio {wall / budget:.3f} (aim <= 1)")


if __name__ == "__main__":
    main()
