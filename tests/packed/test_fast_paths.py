"""The shortcuts of the build and read paths against the general steps: a
subclass that overrides a write or read hook always takes the general steps,
so the same work through both must leave the same store, version, gates and
errors."""

import numpy as np
import pytest

from zelvane.backend.cgates import svkern
from zelvane.backend.gate import gatecore
from zelvane.backend.gate.gatecore import QuantumGate
from zelvane.backend.gatechain import packed
from zelvane.backend.gatechain.packed import GateChainPacked


class General(GateChainPacked):
    def add_gate(self, gate, prepend=False):
        super().add_gate(gate, prepend)

    def _normalize_index(self, index):
        return super()._normalize_index(index)


def records(store):
    """Every gate's fields, child stores by their own records."""
    out = []
    for i in range(len(store)):
        fields = list(store.components(i))
        if fields[7] is not None:
            fields[7] = records(fields[7])
        out.append(tuple(fields))
    return out


def contents(seq):
    return records(seq._native), seq._native.version


def outcome(seq, call):
    try:
        call(seq)
        error = None
    except Exception as exc:  # compared between the two paths
        error = (type(exc), str(exc))
    return error, contents(seq)


CHILD = [QuantumGate("h", 0), QuantumGate("cx", 1, control=0)]
BUILDS = [
    (("h", [0, 1, 2]), {}),
    (("RX", [0, 1]), {"parameters": 0.5}),
    (("rz", (3, 1)), {"parameters": [np.float32(0.25)]}),
    (("x", [0, 1]), {"control": 2, "control_state": 0}),
    (("x", [0, 1]), {"control": [2, 3], "control_state": [1, 0]}),
    (("x", [0, 1]), {"control": (2,), "control_state": (1,)}),
    (("cx", [[0, 1], (2, 3), range(4, 6)]), {}),
    (("u", [0]), {"parameters": (1, 2, 3), "gate_name": "U3"}),
    (("h", [0, 1]), {"gate_name": "H"}),
    (("h", [0]), {"gate_name": "h"}),
    (("unitary", [0, 1]), {"matrix": np.eye(2)}),
    (("unitary", [[0, 1]]), {"matrix": np.eye(4), "gate_name": "U"}),
    (("block", [[0, 1]]), {"block_gate_sequence": CHILD}),
    (("measure", [[0], [1]]), {"classical_target": [0]}),
    (("measure", [[]]), {"classical_target": ()}),
    (("barrier", [[]]), {}),
    (("Custom_Gate", [5]), {}),
    (("\u00c5ngstr\u00f6m", [0]), {}),
    (("h", [np.int64(3), 2**40, 1]), {}),
    (("h", [-1, 2**31, 2]), {}),
    (("h", [0, True]), {}),
    (("h", [0, "a"]), {}),
    (("h", [0, []]), {}),
    (("x", [0, 1, 2]), {"control": 1}),
    (("x", [0]), {"control": [1], "control_state": [2]}),
    (("x", [0]), {"control": [1], "control_state": [1, 1]}),
    (("x", [0]), {"control": [1, True]}),
    (("x", [0]), {"control": 1.5}),
    (("rx", [0]), {"parameters": [1, 2]}),
    (("h", range(2)), {}),
    (("h", 5), {}),
    (("h", [0]), {"classical_target": [2**40]}),
    (("x", [0]), {"control": [2**33]}),
]


@pytest.mark.parametrize("args, kwargs", BUILDS)
def test_multi_target_builds_match_the_general_steps(args, kwargs):
    def call(seq):
        seq.add_gate(QuantumGate("s", 7))
        seq.addMultiTargetGate(*args, **kwargs)

    fast, general = outcome(GateChainPacked(4), call), outcome(General(4), call)
    assert fast == general


def test_build_takes_the_store_the_sequence_holds_at_each_gate():
    a, b = GateChainPacked(2), GateChainPacked(2)
    b._native = a._native
    b.addMultiTargetGate("h", [0, 1])
    assert len(a) == 2 and a.version == 2


@pytest.mark.parametrize("patch", [
    lambda mp: mp.setattr(packed, "QuantumGate", type("Gate", (QuantumGate,), {"__slots__": ()})),
    lambda mp: mp.setattr(gatecore, "validate_gate_parameters", spy(gatecore.validate_gate_parameters)),
    lambda mp: mp.setattr(GateChainPacked, "add_gate", spy(GateChainPacked.add_gate)),
    lambda mp: mp.setattr(svkern.GateChainPackedNative, "append_gate",
                          spy(svkern.GateChainPackedNative.append_gate)),
])
def test_a_replaced_part_takes_the_general_steps(monkeypatch, patch):
    calls.clear()
    patch(monkeypatch)
    seq = GateChainPacked(2)
    seq.addMultiTargetGate("h", [0, 1])
    assert len(seq) == 2
    assert len(calls) >= 2 or type(seq[0]) is not QuantumGate


def test_an_instance_override_takes_the_general_steps():
    seq = GateChainPacked(2)
    seen = []
    seq.add_gate = lambda gate, prepend=False: seen.append(gate)
    seq.addMultiTargetGate("h", [0, 1])
    assert seen == [QuantumGate("h", 0), QuantumGate("h", 1)] and len(seq) == 0


calls = []


def spy(fn):
    def wrapper(*args, **kwargs):
        calls.append(args)
        return fn(*args, **kwargs)
    return wrapper


def stored(*fields):
    store = svkern.GateChainPackedNative()
    for f in fields:
        store.append_fields(*f)
    return store


def f(gate_id, target, control=(), state=None, parameter=None, name=None, matrix=None, block=None, classical=None):
    return (gate_id, target, control, state, parameter, name, matrix, block, classical)


READS = [
    f("h", (0,)),
    f("h", (0,), name="H"),
    f("h", (0,), name="Had"),
    f("rx", (1,), parameter=(0.5,)),
    f("rx", (1,), parameter=(0.5, 0.25)),
    f("rx", (1,)),
    f("x", (2,), (0, 1), (1, 0)),
    f("x", (2,), (2,)),
    f("u", (0,), parameter=(1.0, 2.0, 3.0), name="u"),
    f("unitary", (0,), matrix=np.eye(2)),
    f("unitary", (0,), name="U", matrix=np.eye(2)),
    f("unitary", (0,), matrix=np.eye(4)),
    f("measure", (0, 1), classical=(1, 0), name="measure"),
    f("measure", ()),
    f("cx", ()),
    f("block", (0, 1), block=[QuantumGate("h", 0)]),
    f("block", (0,), block=[]),
    f("custom", (3,), parameter=()),
    f("gp", (), parameter=(0.1,)),
]


def read_all_ways(store):
    results = []
    for seq in (GateChainPacked(3, _native=store), General(3, _native=store)):
        for read in (lambda s: s[0], lambda s: s[-1], lambda s: list(s)[0], lambda s: s[:][0],
                     lambda s: s.data()[0], lambda s: list(s.data())[0]):
            try:
                gate = read(seq)
                extra = gate._extra and {k: (list(v) if k == "block_gate_sequence" else v)
                                         for k, v in gate._extra.items()}
                results.append((type(gate), gate.id, gate.target, gate.parameter, extra))
            except Exception as exc:  # compared between the paths
                results.append((type(exc), str(exc)))
    return results


@pytest.mark.parametrize("fields", READS)
def test_reads_match_the_general_steps(fields, monkeypatch):
    store = stored(fields)
    shortcut = read_all_ways(store)
    # With the record's validation replaced, every read runs the constructor.
    real = gatecore.validate_gate_parameters
    monkeypatch.setattr(gatecore, "validate_gate_parameters", lambda gate_id, parameter: real(gate_id, parameter))
    general = read_all_ways(store)
    assert all(r == general[0] for r in shortcut + general), (shortcut, general)


def test_reads_with_a_replaced_record_take_the_general_steps(monkeypatch, seq5):
    class Gate(QuantumGate):
        __slots__ = ()

    monkeypatch.setattr(packed, "QuantumGate", Gate)
    assert all(type(g) is Gate for g in seq5) and type(seq5[0]) is Gate and type(seq5[:][1]) is Gate


def test_reads_with_a_replaced_validation_take_the_general_steps(monkeypatch, seq5):
    calls.clear()
    monkeypatch.setattr(gatecore, "validate_gate_parameters", spy(gatecore.validate_gate_parameters))
    list(seq5)
    seq5[1]
    assert len(calls) == 6


def test_instance_overrides_of_the_read_hooks_take_part(seq5, five):
    seq5._snapshot_native = lambda native, index: ("mine", index)
    assert seq5[1] == ("mine", 1) and list(seq5)[-1] == ("mine", 4) and seq5.data()[:1] == [("mine", 0)]
    del seq5._snapshot_native
    seq5._normalize_index = lambda index: 0
    assert seq5[7] == five[0]
