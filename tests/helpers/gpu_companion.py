"""A NumPy stand-in for the GPU companion package `zelvane_cu12`.

Device states are little-endian host vectors. Every call is recorded with
its thread and its start and end times, so tests can check who called what,
when and in which order. Switches make the stand-in do no work, sleep
(releasing the interpreter lock, as a real companion does), fail, or return
chosen measurement outcomes.
"""

import threading
import time
import types
from collections import deque

import numpy as np

from zelvane.backend.gate.matrix import resolve_numpy_base_matrix

FUSION_LIMIT = 8192
_REFUSED_IDS = {"i", "measure", "rzz"}


class ContractError(AssertionError):
    """The executor broke the companion's calling contract."""


class Call:
    def __init__(self, name, args, thread):
        self.name = name
        self.args = args
        self.thread = thread
        self.start = time.perf_counter()
        self.end = None

    def __repr__(self):
        return f"Call({self.name}, {self.thread})"


class Prepared:
    def __init__(self, index, gates, gate_count):
        self.index = index
        self.gates = gates
        self.gate_count = gate_count


def apply_gate(amplitudes, gate):
    """Applies one primitive gate to a little-endian state vector in place."""
    gid = gate.id.lower()
    if gid == "barrier":
        return
    matrix = gate.stored_matrix if gate.stored_matrix is not None else resolve_numpy_base_matrix(gate)
    matrix = np.asarray(matrix, dtype=np.complex128)
    targets = list(gate.target)
    index = np.arange(amplitudes.size)
    keep = np.ones(amplitudes.size, dtype=bool)
    for q in targets:
        keep &= (index >> q) & 1 == 0
    for q, value in zip(gate.control, gate.control_state):
        keep &= (index >> q) & 1 == value
    bases = index[keep]
    local = 1 << len(targets)
    rows = np.empty((local, bases.size), dtype=np.int64)
    for j in range(local):
        offset = sum(((j >> m) & 1) << q for m, q in enumerate(targets))
        rows[j] = bases + offset
    block = amplitudes[rows].astype(np.complex128)
    amplitudes[rows] = (matrix @ block).astype(amplitudes.dtype)


def bit_of(index, qubit, n, endian):
    return (index >> (n - 1 - qubit if endian == "big" else qubit)) & 1


class Companion:
    """One stand-in companion; its `module` is what `zelvane_cu12.cuvkern` is."""

    def __init__(self):
        self.calls = []
        self.no_work = False
        self.fuse_delay = 0.0
        self.exec_delay = 0.0
        self.fail_fusion = set()      # fusion call indices that raise
        self.fail_execution = set()   # execution indices (by prepared chunk) that raise
        self.empty_fusions = set()    # fusion call indices reporting gate_count 0
        self.forced = deque()         # outcome strings for measure_device, in order
        self.outcome_items = str      # str: "0"/"1" characters; int: 0/1
        self.outcomes = []            # every outcome measure_device returned
        self.seeds = []
        self.overlapping = False      # two executions at once
        self.state_used_while_running = False
        self.extra_outcomes = 0       # measure_device returns this many more items
        self.counts_as_pairs = False
        self.last_outcome_as = str
        self._lock = threading.Lock()
        self._running = 0
        self._fusions = 0
        self.module = self._make_module()

    # ---- records ---------------------------------------------------------

    def _begin(self, name, *args):
        call = Call(name, args, threading.current_thread().name)
        with self._lock:
            self.calls.append(call)
        return call

    def named(self, name):
        return [c for c in self.calls if c.name == name]

    def fused_lists(self):
        return [c.args[1] for c in self.named("prepare_fusion_chunk_gates")]

    def _touch_state(self):
        if self._running:
            self.state_used_while_running = True

    # ---- the module ------------------------------------------------------

    def _make_module(self):
        companion = self

        class DeviceState:
            def __init__(self, amplitudes, device):
                self.amplitudes = amplitudes
                self.device = device
                self.n = amplitudes.size.bit_length() - 1

            @classmethod
            def zero_state(cls, n, dtype="complex128", device="gpu"):
                companion._begin("zero_state", n, dtype, device)
                amplitudes = np.zeros(1 << n, dtype=np.dtype(dtype))
                amplitudes[0] = 1
                return cls(amplitudes, device)

            @classmethod
            def from_numpy(cls, n, host, device="gpu", use_pinned_host=True):
                companion._begin("from_numpy", n, host, device, use_pinned_host)
                if not host.flags.c_contiguous:
                    raise ContractError("from_numpy needs a C-contiguous array")
                return cls(np.array(host, copy=True).reshape(-1), device)

            def to_numpy(self):
                companion._touch_state()
                return self.amplitudes.copy()

        module = types.ModuleType("zelvane_cu12.cuvkern")
        module.DeviceState = DeviceState
        module.prepare_fusion_chunk_gates = self.prepare_fusion_chunk_gates
        module.execute_prepared_fusion_chunk = self.execute_prepared_fusion_chunk
        module.measure_device = self.measure_device
        module.sample_measure_device = self.sample_measure_device
        return module

    def prepare_fusion_chunk_gates(self, n, gates, max_gates_per_group=512):
        call = self._begin("prepare_fusion_chunk_gates", n, gates, max_gates_per_group)
        index = self._fusions
        self._fusions += 1
        if type(gates) is not list or not 1 <= len(gates) <= FUSION_LIMIT:
            raise ContractError(f"fusion needs a list of 1 to {FUSION_LIMIT} gates")
        for gate in gates:
            if gate.id.lower() in _REFUSED_IDS or gate.block_gate_sequence is not None:
                raise ContractError(f"fusion got a {gate.id} gate")
        snapshot = tuple(gates)
        if self.fuse_delay:
            time.sleep(self.fuse_delay)
        call.end = time.perf_counter()
        if index in self.fail_fusion:
            raise RuntimeError(f"fusion {index} failed")
        count = 0 if index in self.empty_fusions else sum(g.id.lower() != "barrier" for g in snapshot)
        return Prepared(index, snapshot, count)

    def execute_prepared_fusion_chunk(self, state, prepared):
        call = self._begin("execute_prepared_fusion_chunk", state, prepared)
        with self._lock:
            self._running += 1
            if self._running > 1:
                self.overlapping = True
        try:
            if self.exec_delay:
                time.sleep(self.exec_delay)
            if prepared.index in self.fail_execution:
                raise RuntimeError(f"chunk {prepared.index} failed")
            if not self.no_work:
                for gate in prepared.gates:
                    apply_gate(state.amplitudes, gate)
        finally:
            with self._lock:
                self._running -= 1
            call.end = time.perf_counter()
        return "ignored"

    def _collapse(self, state, targets, endian, bits):
        psi, n = state.amplitudes, state.n
        index = np.arange(psi.size)
        keep = np.ones(psi.size, dtype=bool)
        for q, b in zip(targets, bits):
            keep &= bit_of(index, q, n, endian) == b
        psi[~keep] = 0
        norm = np.linalg.norm(psi)
        if norm > 0:
            psi /= norm

    def _draw(self, state, targets, endian, rng):
        psi, n = state.amplitudes, state.n
        weights = np.abs(psi.astype(np.complex128)) ** 2
        flat = rng.choice(psi.size, p=weights / weights.sum())
        return [int(bit_of(flat, q, n, endian)) for q in targets]

    def measure_device(self, state, targets, endian="little", seed=0):
        call = self._begin("measure_device", state, targets, endian, seed)
        self._touch_state()
        if type(targets) is not list:
            raise ContractError("measure_device takes a list of targets")
        self.seeds.append(seed)
        if self.forced:
            bits = [int(c) for c in self.forced.popleft()]
        else:
            bits = self._draw(state, targets, endian, np.random.default_rng(seed))
        self._collapse(state, targets, endian, bits)
        text = "".join(map(str, bits))
        self.outcomes.append(text)
        call.end = time.perf_counter()
        items = [self.outcome_items(b) if self.outcome_items is int else str(b) for b in bits]
        return items + [self.outcome_items(1) if self.outcome_items is int else "1"] * self.extra_outcomes

    def sample_measure_device(self, state, targets, shots=1, endian="little", seed=0, collapse_last=True):
        call = self._begin("sample_measure_device", state, targets, shots, endian, seed, collapse_last)
        self._touch_state()
        if type(targets) is not list or type(shots) is not int:
            raise ContractError("sample_measure_device takes a list of targets and an int of shots")
        self.seeds.append(seed)
        rng = np.random.default_rng(seed)
        counts = {}
        bits = []
        for _ in range(shots):
            bits = self._draw(state, targets, endian, rng)
            key = "".join(map(str, bits))
            counts[key] = counts.get(key, 0) + 1
        if collapse_last and bits:
            self._collapse(state, targets, endian, bits)
        call.end = time.perf_counter()
        last = "".join(map(str, bits))
        raw = list(counts.items()) if self.counts_as_pairs else counts
        return raw, self.last_outcome_as(last)
