import numpy as np
import pytest

from zelvane.backend.gate.gatecore import QuantumGate
from zelvane.backend.gatechain import packed
from zelvane.backend.gatechain.packed import GateChainPacked

from helpers.sequences import packed_of

A, B, C, G = (QuantumGate("x", q) for q in range(4))


def abc():
    return packed_of([A, B, C])


@pytest.mark.parametrize("index, expected", [
    (0, [G, A, B, C]), (2, [A, B, G, C]), (3, [A, B, C, G]), (7, [A, B, C, G]), (-1, [A, B, G, C]),
    (-3, [G, A, B, C]), (-7, [G, A, B, C]), (1.9, [A, G, B, C]), ("2", [A, B, G, C]), (True, [A, G, B, C]),
    (b"1", [A, G, B, C]), (2**70, [A, B, C, G]), (-(2**70), [G, A, B, C])])
def test_insert_clamps_like_list_insert(index, expected):
    seq = abc()
    seq._insert_gate(index, G)
    assert list(seq) == expected and seq.version == 4


@pytest.mark.parametrize("call, error, text", [
    (lambda s: s._insert_gate("x", G), ValueError, "invalid literal for int() with base 10: 'x'"),
    (lambda s: s._insert_gate("x", "h"), ValueError, "invalid literal"),
    (lambda s: s._insert_gate(None, G), TypeError, "int() argument must be"),
    (lambda s: s._insert_gate(0, "h"), TypeError, "gate must be a QuantumGate instance"),
    (lambda s: s._set_gate(5, "h"), IndexError, "gate index out of range"),
    (lambda s: s._set_gate(3, G), IndexError, "gate index out of range"),
    (lambda s: s._set_gate(2**64, G), IndexError, "gate index out of range"),
    (lambda s: s._set_gate("1", G), TypeError, "Argument 'index' has incorrect type (expected int, got str)"),
    (lambda s: s._set_gate(0, [G]), TypeError, "gate must be a QuantumGate instance"),
    (lambda s: s._set_gate(1, QuantumGate("x", 2**40)), RuntimeError, ""),
    (lambda s: s._set_gate(-1, QuantumGate("rx", 0, parameter=0.5, block_gate_sequence=[QuantumGate("h", 2**33)])),
     RuntimeError, ""),
    (lambda s: s._delete_gate(3), IndexError, "gate index out of range"),
    (lambda s: s._delete_gate(-4), IndexError, "gate index out of range"),
    (lambda s: s._delete_gate(2**64), IndexError, "gate index out of range"),
    (lambda s: s.data().pop(2**64), IndexError, "gate index out of range"),
    (lambda s: s._delete_gate("0"), TypeError, "Argument 'index'"),
    (lambda s: s.add_gate("h"), TypeError, "gate must be a QuantumGate instance"),
    (lambda s: s.add_gate([G]), TypeError, "gate must be a QuantumGate instance"),
    (lambda s: s.add_gate(None), TypeError, "gate must be a QuantumGate instance"),
    (lambda s: s.add_gate(QuantumGate("x", 2**40)), RuntimeError, ""),
    (lambda s: s._insert_gate(0, QuantumGate("x", 2**40)), RuntimeError, ""),
    (lambda s: s.gateCreator(5, 0), TypeError, "Argument 'gate_id' has incorrect type (expected str, got int)"),
    (lambda s: s.addMultiTargetGate("h", [], gate_name=5), TypeError, "Argument 'gate_name'"),
    (lambda s: s.addMultiTargetGate("rx", [], parameters=(1, 2)), ValueError, "takes 1 parameter"),
    (lambda s: s.addMultiTargetGate("h", 3), TypeError, "not iterable"),
    (lambda s: s.measure(0, 0), TypeError, "not iterable"),
    (lambda s: s.measure([0], 0), TypeError, "not iterable"),
])
def test_refusals_change_nothing(call, error, text):
    seq = abc()
    with pytest.raises(error) as info:
        call(seq)
    assert text in str(info.value)
    assert list(seq) == [A, B, C] and seq.version == 3


def test_bad_index_is_reported_before_the_gate():
    seq = abc()
    with pytest.raises(TypeError, match="Argument 'index'"):
        seq._set_gate("0", "h")


@pytest.mark.parametrize("call, rise, expected", [
    (lambda s: s._insert_gate(1, G), 1, [A, G, B, C]),
    (lambda s: s.add_gate(G), 1, [A, B, C, G]),
    (lambda s: s.add_gate(G, prepend=1), 1, [G, A, B, C]),
    (lambda s: s.add_gate(G, prepend=None), 1, [A, B, C, G]),
    (lambda s: s._set_gate(-1, G), 2, [A, B, G]),
    (lambda s: s._set_gate(0.5, G), 2, [G, B, C]),
    (lambda s: s._delete_gate(-1), 1, [A, B]),
    (lambda s: setattr(s, "_data", [G, A]), 3, [G, A]),
    (lambda s: setattr(s, "_data", []), 1, []),
    (lambda s: setattr(s, "_data", s.data()), 4, [A, B, C]),
    (lambda s: setattr(s, "_data", s), 4, [A, B, C]),
    (lambda s: setattr(s, "_data", iter([G])), 2, [G]),
    (lambda s: s.addMultiTargetGate("x", [3, 0]), 2, [A, B, C, G, A]),
    (lambda s: s.addMultiTargetGate("x", [3, 0], prepend=True), 2, [A, G, A, B, C]),
    (lambda s: s.addMultiTargetGate("x", []), 0, [A, B, C]),
    (lambda s: s.measure((), ()), 1, [A, B, C, QuantumGate("measure", (), classical_target=(), name="measure")]),
    (lambda s: s.gateCreator("x", 0), 0, [A, B, C]),
    (lambda s: s._require_gate(G), 0, [A, B, C]),
])
def test_version_rise_of_every_write(call, rise, expected):
    seq = abc()
    call(seq)
    assert list(seq) == expected and seq.version == 3 + rise


def test_set_gate_on_a_repeat_view_keeps_positions():
    seq = GateChainPacked(2, _native=abc()._native.repeat(2))
    seq._set_gate(4, G)
    assert list(seq) == [A, B, C, A, G, C]


def test_subclass_gate_is_accepted_and_read_back_plain():
    class Mine(QuantumGate):
        __slots__ = ()

    seq = abc()
    seq.add_gate(Mine("x", 3))
    assert type(seq[-1]) is QuantumGate and seq[-1] == G


def test_data_setter_checks_every_value_first():
    seq = abc()
    for bad, error in (([G, "h"], TypeError), ([G, QuantumGate("x", 2**40)], RuntimeError),
                       ([G, QuantumGate("rx", 0, parameter=1.0, block_gate_sequence=[QuantumGate("h", 2**33)])],
                        RuntimeError)):
        with pytest.raises(error):
            seq._data = bad
        assert list(seq) == [A, B, C] and seq.version == 3


def test_data_setter_goes_through_add_gate():
    class Traced(GateChainPacked):
        def add_gate(self, gate, prepend=False):
            calls.append(("add", gate, prepend))
            super().add_gate(gate, prepend)

        def _require_gate(self, gate):
            calls.append(("require", gate))
            return super()._require_gate(gate)

    calls = []
    seq = Traced(2)
    seq._data = (A, B)
    assert calls == [("add", A, False), ("require", A), ("add", B, False), ("require", B)] and seq.version == 3


def test_gate_creator_passes_the_identifier_unchanged(monkeypatch):
    seen = []
    real = packed.validate_gate_parameters

    def spy(gate_id, parameters):
        seen.append((gate_id, parameters))
        return real(gate_id, parameters)

    monkeypatch.setattr(packed, "validate_gate_parameters", spy)
    seq = abc()
    gate = seq.gateCreator("RX", 0, parameters=0.5)
    assert gate == QuantumGate("rx", 0, parameter=0.5) and seen[0] == ("RX", 0.5)
    seq.addMultiTargetGate("RY", [0, 1, [2, 3]], parameters=[0.25], control_state=None)
    # one validation by the builder for all targets, then each record's own
    assert [s for s in seen if s[0] == "RY"] == [("RY", [0.25])]
    assert list(seq)[3:] == [QuantumGate("ry", t, parameter=0.25) for t in (0, 1, [2, 3])]


def test_builders_use_the_module_names_at_call_time(monkeypatch):
    class Other(QuantumGate):
        __slots__ = ()

    seq = abc()
    monkeypatch.setattr(packed, "QuantumGate", Other)
    assert type(seq.gateCreator("h", 0)) is Other
    with pytest.raises(TypeError, match="gate must be a QuantumGate instance"):
        seq.add_gate(G)
    seq.addMultiTargetGate("h", [1])
    assert len(seq) == 4


def test_multi_target_gate_shares_everything_but_the_target():
    seq = GateChainPacked(4)
    matrix = np.eye(4)
    seq.addMultiTargetGate("unitary", [[0, 1], [2, 3]], control=None, matrix=matrix, gate_name="pair",
                           classical_target=[5])
    assert list(seq) == [QuantumGate("unitary", t, matrix=matrix, name="pair", classical_target=[5])
                         for t in ([0, 1], [2, 3])]
    with pytest.raises(ValueError, match="must not overlap"):
        seq.addMultiTargetGate("x", [1, 0, 2], control=0)
    assert len(seq) == 3  # the gate before the failing element stays


def test_measure_builds_through_the_receivers_methods():
    class Traced(GateChainPacked):
        def gateCreator(self, *args, **kwargs):
            calls.append(kwargs)
            return super().gateCreator(*args, **kwargs)

    calls = []
    seq = Traced(2)
    seq.measure([0, 1], range(2))
    assert calls == [{"gate_id": "measure", "target": (0, 1), "classical_target": (0, 1), "gate_name": "measure"}]
    gate = seq[0]
    assert (gate.id, gate.name, gate.target, gate.classical_target) == ("measure", "measure", (0, 1), (0, 1))
    assert seq.has_measurement
