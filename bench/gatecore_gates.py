"""Time to construct gates, take their adjoint and read their attributes
with module gatecore.

Compares QuantumGate with an equally checked frozen, slotted dataclass
written in pure Python (defined below, not part of the package), on 10**5
plain one-qubit gates and 10**5 controlled rotations. Prints the time per
gate and the speed-up for each case.

Then the attribute reads that other modules make by name: the time of one
read of each attribute of the gate attribute protocol, and the time per gate
of the packed store's append_gate, which reads nine of them, for QuantumGate
records and, as the floor set by the store itself, for records of a plain
class whose attributes are __slots__ fields.

    python bench/gatecore_gates.py [count]
"""

import sys
import timeit
from collections.abc import Sequence
from dataclasses import dataclass
from numbers import Integral
from typing import Any, Optional

import numpy as np

from zelvane.backend.cgates import svkern
from zelvane.backend.gate.gatecore import QuantumGate

from timing import best_of, load_average
from zelvane.backend.gate.validation import validate_gate_parameters

# --- pure-Python baseline with the same checks -------------------------------

_SELF_ADJOINT = ("x", "y", "z", "h", "ch", "cx", "cy", "cz", "i", "cnot", "swap", "mcx", "mcy", "mcz", "mch")
_NEGATE = ("rx", "ry", "rz", "rzz", "p", "gp", "gphase", "global_phase",
           "crx", "cry", "crz", "cp", "mcrx", "mcry", "mcrz", "mcp")
_NO_TARGET = ("gp", "gphase", "global_phase", "barrier", "measure")


def _to_int_tuple(value):
    if value is None:
        return ()
    if isinstance(value, (bool, np.bool_)):
        raise TypeError("Qubit indices must be integers, not bool.")
    if isinstance(value, Integral):
        return (int(value),)
    if isinstance(value, (list, tuple, range)):
        if any(isinstance(v, (bool, np.bool_)) or not isinstance(v, Integral) for v in value):
            raise TypeError("Qubit indices must be integers.")
        return tuple(int(v) for v in value)
    raise TypeError(f"Expected int/list/tuple/range, got {type(value).__name__}")


def _normalize_gate_sequence(value):
    if value is None:
        return None
    if isinstance(value, (list, tuple)):
        return tuple(value)
    if isinstance(value, Sequence):
        return value
    raise TypeError("block_gate_sequence must be a list, tuple, or read-only gate sequence")


def _check_exact(value, expected, arg, none_ok):
    if type(value) is expected or (none_ok and value is None):
        return
    raise TypeError(f"Argument '{arg}' has incorrect type (expected {expected.__name__}, "
                    f"got {type(value).__name__})")


@dataclass(frozen=True, slots=True, init=False)
class PyGate:
    id: str
    target: tuple
    parameter: Optional[tuple]
    _extra: Optional[dict]

    def __init__(self, id, target=(), control=None, control_state=None, name=None, parameter=None,
                 block_gate_sequence=None, matrix=None, classical_target=None, *, _extra=None):
        _check_exact(id, str, "id", False)
        _check_exact(name, str, "name", True)
        _check_exact(_extra, dict, "_extra", True)
        gate_id = id.lower()
        targets = _to_int_tuple(target)
        controls = _to_int_tuple(control)
        params = validate_gate_parameters(gate_id, parameter)
        children = _normalize_gate_sequence(block_gate_sequence)
        classical = None if classical_target is None else _to_int_tuple(classical_target)
        ones = (1,) * len(controls)
        state = ones if control_state is None else _to_int_tuple(control_state)
        if not targets and gate_id not in _NO_TARGET:
            raise ValueError("QuantumGate must have at least one target qubit.")
        if gate_id == "unitary" and matrix is not None:
            shape = getattr(matrix, "shape", None)
            if shape is None:
                shape = np.shape(matrix)
            d = 2 ** len(targets)
            if tuple(shape) != (d, d):
                raise ValueError("Unitary matrix must have shape ...")
        qubits = targets + controls
        if len(set(qubits)) != len(qubits):
            raise ValueError("Targets and controls must not overlap.")
        if len(state) != len(controls):
            raise ValueError("control_state length must equal number of control qubits.")
        if any(v not in (0, 1) for v in state):
            raise ValueError("control_state must contain only 0 or 1.")
        extra = dict(_extra) if _extra else {}
        if controls:
            extra["control"] = controls
        if state != ones:
            extra["control_state"] = state
        if name is not None and name != gate_id.upper():
            extra["name"] = name
        if matrix is not None:
            extra["matrix"] = matrix
        if children is not None:
            extra["block_gate_sequence"] = children
        if classical is not None:
            extra["classical_target"] = classical
        object.__setattr__(self, "id", gate_id)
        object.__setattr__(self, "target", targets)
        object.__setattr__(self, "parameter", params)
        object.__setattr__(self, "_extra", extra or None)

    def _get(self, key, default=None):
        extra = self._extra
        return default if extra is None else extra.get(key, default)

    @property
    def control(self):
        return self._get("control", ())

    @property
    def control_state(self):
        state = self._get("control_state")
        return (1,) * len(self.control) if state is None else state

    @property
    def name(self):
        return self._get("name") or self.id.upper()

    @property
    def block_gate_sequence(self):
        return self._get("block_gate_sequence")

    @property
    def classical_target(self):
        return self._get("classical_target")

    @property
    def has_stored_matrix(self):
        return self._get("matrix") is not None

    @property
    def stored_matrix(self):
        return self._get("matrix")

    def dagger(self):
        if self.id in _SELF_ADJOINT:
            return self
        block = self.block_gate_sequence
        new_block = None if block is None else tuple(c.dagger() for c in reversed(block))
        new_matrix = np.asarray(self.stored_matrix).conj().T if self.has_stored_matrix else None
        pairs = {"s": "s_dag", "s_dag": "s", "t": "t_dag", "t_dag": "t", "sqrtx": "sqrtx_dag",
                 "sqrtx_dag": "sqrtx", "sqrty": "sqrty_dag", "sqrty_dag": "sqrty", "x2p": "x2m",
                 "x2m": "x2p", "y2p": "y2m", "y2m": "y2p", "cs": "s_dag", "mcs": "s_dag",
                 "ct": "t_dag", "mct": "t_dag"}
        new_id = pairs.get(self.id, self.id[:-4] if self.id.endswith("_dag") else self.id)
        name = self.name
        new_name = name[:-4] if name.endswith("_dag") else name + "_dag"
        params = self.parameter
        if params is not None:
            base = self.id.lower().replace("_dag", "")
            if base in _NEGATE:
                params = tuple(-v for v in params)
            elif base == "u":
                theta, phi, lam = params
                params = (-float(theta), -float(lam), -float(phi))
        return type(self)(id=new_id, target=self.target, control=self.control,
                          control_state=self.control_state, name=new_name, parameter=params,
                          block_gate_sequence=new_block, matrix=new_matrix,
                          classical_target=self.classical_target)


# --- measurement ----------------------------------------------------------------

PROTOCOL = ("id", "target", "parameter", "control", "control_state", "name", "classical_target",
            "block_gate_sequence", "stored_matrix", "has_stored_matrix")


class SlotRecord:
    """The nine attributes append_gate reads, as plain __slots__ fields."""

    __slots__ = ("id", "target", "control", "control_state", "parameter", "name",
                 "stored_matrix", "block_gate_sequence", "classical_target")

    def __init__(self, gate):
        for attr in self.__slots__:
            setattr(self, attr, getattr(gate, attr))


def attribute_reads(samples):
    reads = 1_000_000
    # The loop and the name look-up alone, to subtract.
    empty = min(timeit.repeat("g", globals={"g": samples[0][1]}, number=reads, repeat=5))
    print(f"\nattribute read, ns per read (loop overhead of {empty / reads * 1e9:.1f} ns subtracted)")
    print(f"{'attribute':22}" + "".join(f"{label:>16}" for label, _ in samples))
    for attr in PROTOCOL:
        row = f"{attr:22}"
        for _, gate in samples:
            t = min(timeit.repeat(f"g.{attr}", globals={"g": gate}, number=reads, repeat=5))
            row += f"{(t - empty) / reads * 1e9:16.1f}"
        print(row)


def store_appends(count, repeats, builders):
    print(f"\nGateChainPackedNative.append_gate, ns per gate ({count} gates, best of {repeats} runs)")
    print(f"{'case':32} {'QuantumGate':>12} {'slot record':>12}")
    for label, build in builders.items():
        row = f"{label:32}"
        gates = build(QuantumGate)
        for records in (gates, [SlotRecord(g) for g in gates]):
            def fill():
                append = svkern.GateChainPackedNative().append_gate
                for g in records:
                    append(g)
            row += f" {best_of(repeats, fill) / count * 1e9:10.0f}ns"
        print(row)


def main():
    print(load_average())
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    repeats = 5
    cases = {
        "plain one-qubit gate (t)": lambda cls: [cls("t", i % 32) for i in range(count)],
        "controlled rotation (crz)": lambda cls: [cls("crz", i % 32, control=32 + i % 8, parameter=0.25)
                                                 for i in range(count)],
    }
    print(f"{count} gates per case, best of {repeats} runs, time per gate")
    print(f"{'case':32} {'operation':10} {'QuantumGate':>12} {'Python':>12} {'speed-up':>9}")
    for label, build in cases.items():
        timings = {}
        for cls in (QuantumGate, PyGate):
            gates = build(cls)
            timings[cls, "construct"] = best_of(repeats, lambda: build(cls))
            timings[cls, "dagger"] = best_of(repeats, lambda: [g.dagger() for g in gates])
        for op in ("construct", "dagger"):
            native = timings[QuantumGate, op] / count * 1e9
            python = timings[PyGate, op] / count * 1e9
            print(f"{label:32} {op:10} {native:10.0f}ns {python:10.0f}ns {python / native:8.2f}x")

    attribute_reads([
        ("plain h", QuantumGate("h", 0)),
        ("crz, control", QuantumGate("crz", 1, control=0, parameter=0.25)),
        ("named, state 0", QuantumGate("x", 2, control=[0, 1], control_state=[0, 1], name="mine")),
    ])
    store_appends(count, repeats, cases)


if __name__ == "__main__":
    main()
