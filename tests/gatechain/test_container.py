import math

import numpy as np
import pytest

from zelvane.backend.gatechain import gatechain
from zelvane.backend.gatechain.gatechain import GateChain, GateChainBase
from zelvane.backend.gate.gatecore import QuantumGate


class Text(str):
    pass


INT_TEXT = "Argument '{}' has incorrect type (expected int, got {})"
STR_TEXT = "Argument '{}' has incorrect type (expected str, got {})"
SUBCLASS_NOTE = ". Subclasses of built-in types are refused."


@pytest.mark.parametrize(
    "given, stored",
    [(3, 3), (2.7, 2), (-2.7, -2), (True, 1), (-1, -1), (0, 0), (np.int64(5), 5), (np.float32(4.5), 4), (10**30, 10**30)],
)
def test_qubit_count_goes_through_int(given, stored):
    for cls in (GateChain, GateChainBase):
        seq = cls(given)
        assert seq._num_qubits == stored and type(seq._num_qubits) is int


def test_exact_int_is_kept_as_the_same_object():
    big = 10**40
    assert GateChain(big)._num_qubits is big


# Every parameter with an int or str annotation, with the exact texts.
ARGUMENT_RULES = [
    (lambda: GateChain("3"), TypeError, INT_TEXT.format("num_qubits", "str")),
    (lambda: GateChainBase(None), TypeError, INT_TEXT.format("num_qubits", "NoneType")),
    (lambda: GateChain([2]), TypeError, INT_TEXT.format("num_qubits", "list")),
    (lambda: GateChain(float("nan")), ValueError, "cannot convert float NaN to integer"),
    (lambda: GateChain(math.inf), OverflowError, "cannot convert float infinity to integer"),
    (lambda: GateChain(1j), TypeError, None),
    (lambda: GateChain(2, None), TypeError, STR_TEXT.format("name", "NoneType")),
    (lambda: GateChain(2, b"a"), TypeError, STR_TEXT.format("name", "bytes")),
    (lambda: GateChain(2, Text("a")), TypeError, STR_TEXT.format("name", "Text") + SUBCLASS_NOTE),
    (lambda: GateChainBase(2, np.str_("a")), TypeError, STR_TEXT.format("name", "str_") + SUBCLASS_NOTE),
    (lambda: GateChain(2).update_name(5), TypeError, STR_TEXT.format("name", "int")),
    (lambda: GateChain(2).gateCreator(None, 0), TypeError, STR_TEXT.format("gate_id", "NoneType")),
    (lambda: GateChain(2).gateCreator(Text("h"), 0), TypeError, STR_TEXT.format("gate_id", "Text") + SUBCLASS_NOTE),
    (lambda: GateChain(2).addMultiTargetGate(7, [0]), TypeError, STR_TEXT.format("gate_id", "int")),
    (lambda: GateChain(2).addMultiTargetGate("h", [], gate_name=5), TypeError, STR_TEXT.format("gate_name", "int")),
    (lambda: GateChain(2).addMultiTargetGate("h", [0], gate_name=Text("H")), TypeError,
     STR_TEXT.format("gate_name", "Text") + SUBCLASS_NOTE),
    (lambda: GateChain(2).repeat("2"), TypeError, INT_TEXT.format("times", "str")),
    (lambda: GateChain(2).repeat(None), TypeError, INT_TEXT.format("times", "NoneType")),
    (lambda: GateChain(2).control("1"), TypeError, INT_TEXT.format("num_control_qubits", "str")),
    (lambda: GateChain(2).control(float("nan")), ValueError, "cannot convert float NaN to integer"),
    (lambda: GateChain(2).check_new_name(None), TypeError, STR_TEXT.format("end", "NoneType")),
    (lambda: GateChain(2).check_new_name(Text("_x")), TypeError, STR_TEXT.format("end", "Text") + SUBCLASS_NOTE),
    (lambda: GateChain(2).to_openqasm(None), TypeError, STR_TEXT.format("qreg_name", "NoneType")),
    (lambda: GateChain(2).to_openqasm2("q", 3), TypeError, STR_TEXT.format("creg_name", "int")),
    (lambda: GateChain(2).to_openqasm2(3, 4), TypeError, STR_TEXT.format("qreg_name", "int")),
    (lambda: GateChain.from_openqasm(b"OPENQASM 3.0;"), TypeError, STR_TEXT.format("qasm_code", "bytes")),
]


@pytest.mark.parametrize("call, error, text", ARGUMENT_RULES)
def test_argument_rules(call, error, text):
    with pytest.raises(error) as info:
        call()
    if text is not None:
        assert str(info.value) == text


@pytest.mark.parametrize(
    "field, value, text",
    [
        ("_name", 5, "Expected str, got int"),
        ("_name", Text("a"), "Expected str, got Text"),
        ("_data", (), "Expected list, got tuple"),
        ("_data", {}, "Expected list, got dict"),
    ],
)
def test_checked_results(field, value, text):
    seq = GateChain(1)
    setattr(seq, field, value)
    with pytest.raises(TypeError) as info:
        seq.get_name() if field == "_name" else seq.data()
    assert str(info.value) == text


def test_checked_results_accept_none():
    seq = GateChain(1)
    seq._name = None
    seq._data = None
    assert seq.get_name() is None and seq.data() is None


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda s: s.data(1), "GateChainBase.data() takes 1 positional argument but 2 were given"),
        (lambda s: s.add_gate(), "GateChainBase.add_gate() missing 1 required positional argument: 'gate'"),
        (lambda s: s.add_gate(1, prepend=2, extra=3), "GateChainBase.add_gate() got an unexpected keyword argument 'extra'"),
        (lambda s: s.update_name("a", name="b"), "GateChainBase.update_name() got multiple values for argument 'name'"),
        (lambda s: s.gateCreator(), "GateChain.gateCreator() missing 2 required positional arguments: 'gate_id' and 'target'"),
        (lambda s: s.measure(1, 2, 3), "GateChain.measure() takes 3 positional arguments but 4 were given"),
        (lambda s: s.repeat(), "GateChain.repeat() missing 1 required positional argument: 'times'"),
        (lambda s: s.decompose(1, None, 3), "GateChain.decompose() takes from 1 to 3 positional arguments but 4 were given"),
        (lambda s: GateChain(), "GateChain.__init__() missing 1 required positional argument: 'num_qubits'"),
        (lambda s: gatechain._validate_decompose_levels(), "_validate_decompose_levels() missing 1 required positional argument: 'value'"),
    ],
)
def test_calls_that_do_not_fit(call, text):
    with pytest.raises(TypeError) as info:
        call(GateChain(2))
    assert str(info.value) == text


def test_new_sequences():
    seq = GateChain(3)
    assert seq.get_name() == "Sequence" and seq.dtype is np.complex128 and seq.data() == []
    assert (seq._data, seq._num_qubits, seq._name) == ([], 3, "Sequence")
    base = GateChainBase(3)
    assert base.get_name() == "SequenceBase" and not hasattr(base, "dtype")
    assert type(base).__bases__ == (object,) and GateChain.__bases__ == (GateChainBase,)
    assert GateChain(2, "n", np.complex64).dtype is np.complex64
    assert GateChain(num_qubits=2, name="k", dtype="anything").dtype == "anything"
    seq.extra = 1  # instances keep a dictionary
    assert vars(seq)["extra"] == 1
    assert seq != GateChain(3) and seq == seq


def test_constructor_checks_everything_before_storing():
    seq = GateChain(2, "keep")
    with pytest.raises(TypeError):
        seq.__init__(5, None)
    assert (seq._num_qubits, seq._name) == (2, "keep")
    with pytest.raises(TypeError):
        seq.update_name(5)
    assert seq.get_name() == "keep"


def test_data_is_the_live_list():
    seq = GateChain(2)
    data = seq.data()
    assert seq.data() is data is seq._data
    data.append(QuantumGate("measure", (0,)))
    assert seq.data()[0].id == "measure" and seq.has_measurement


@pytest.mark.parametrize("prepend, first", [(False, "a"), (None, "a"), (0, "a"), (True, "b"), (1, "b"), ([0], "b")])
def test_add_gate_prepend_by_truth_value(prepend, first):
    seq = GateChain(1)
    seq.add_gate("a")
    seq.add_gate("b", prepend=prepend)
    assert seq.data()[0] == first


def test_add_gate_does_not_examine_the_gate():
    seq = GateChain(1)
    seq.add_gate(5)
    assert seq.data() == [5]
    with pytest.raises(AttributeError):
        seq.has_measurement


def test_add_gate_truth_error_adds_nothing():
    class Undecided:
        def __bool__(self):
            raise ZeroDivisionError

    seq = GateChain(1)
    with pytest.raises(ZeroDivisionError):
        seq.add_gate("g", Undecided())
    assert seq.data() == []


def test_add_gate_goes_through_the_list_methods_of_any_data():
    calls = []

    class Log:
        def append(self, g):
            calls.append(("append", g))

        def insert(self, i, g):
            calls.append(("insert", i, g))

    seq = GateChainBase(1)
    seq._data = Log()
    seq.add_gate("x")
    seq.add_gate("y", True)
    assert calls == [("append", "x"), ("insert", 0, "y")]


def test_copy():
    g = QuantumGate("h", 0)
    seq = GateChain(2, "a", dtype=np.complex64)
    seq.add_gate(g)
    seq.extra = 1
    dup = seq.copy()
    assert type(dup) is GateChain and dup.get_name() == "a" and dup._num_qubits == 2
    assert dup.dtype is np.complex128 and not hasattr(dup, "extra")
    assert dup.data() == [g] and dup.data() is not seq.data() and dup.data()[0] is g
    dup.add_gate(QuantumGate("x", 1))
    assert seq.data() == [g]
    base = GateChainBase(1, "b")
    assert type(base.copy()) is GateChainBase


def test_copy_passes_the_name_through_the_constructor_again():
    seq = GateChain(1)
    seq._name = 7
    with pytest.raises(TypeError, match="Argument 'name'"):
        seq.copy()


def test_gate_creator_hands_the_identifier_on_unchanged(monkeypatch):
    seen = []
    real = gatechain.validate_gate_parameters

    def validate(gate_id, parameters):
        seen.append((gate_id, parameters))
        return real(gate_id, parameters)

    monkeypatch.setattr(gatechain, "validate_gate_parameters", validate)
    seq = GateChain(2)
    gate = seq.gateCreator("RX", 0, parameters=0.5)
    assert seen == [("RX", 0.5)]
    assert gate == QuantumGate("rx", (0,), parameter=(0.5,)) and seq.data() == []


def test_gate_creator_builds_the_record_with_every_field():
    matrix = np.eye(2)
    child = QuantumGate("x", 0)
    gate = GateChain(4).gateCreator("unitary", [1], control=[2, 3], control_state=[0, 1], matrix=matrix,
                                    gate_name="mine", classical_target=[5])
    assert (gate.id, gate.target, gate.control, gate.control_state, gate.name) == ("unitary", (1,), (2, 3), (0, 1), "mine")
    assert gate.stored_matrix is matrix and gate.classical_target == (5,)
    block = GateChain(2).gateCreator("block", [0, 1], block_gate_sequence=[child])
    assert block.block_gate_sequence == (child,) and block.parameter is None and not block.has_stored_matrix


def test_gate_creator_keeps_no_matrix_unless_given():
    gate = GateChain(1).gateCreator("h", 0)
    assert not gate.has_stored_matrix and gate.stored_matrix is None


@pytest.mark.parametrize(
    "kwargs, error",
    [
        (dict(gate_id="rx", target=0, parameters=(1.0, 2.0)), ValueError),
        (dict(gate_id="h", target=0, control=0), ValueError),
        (dict(gate_id="h", target=True), TypeError),
        (dict(gate_id="h", target=0, parameters="x"), TypeError),
    ],
)
def test_gate_creator_errors_pass_unchanged_and_change_nothing(kwargs, error):
    seq = GateChain(2)
    with pytest.raises(error):
        seq.gateCreator(**kwargs)
    assert seq.data() == []


def test_replaced_module_globals_take_effect(monkeypatch):
    made = []

    class Gate:
        def __init__(self, **kwargs):
            made.append(list(kwargs))

    monkeypatch.setattr(gatechain, "QuantumGate", Gate)
    monkeypatch.setattr(gatechain, "validate_gate_parameters", lambda gate_id, p: ("validated", gate_id, p))
    gate = GateChain(1).gateCreator("h", 0, parameters=3)
    assert isinstance(gate, Gate)
    assert made == [["id", "target", "control", "control_state", "parameter", "matrix", "block_gate_sequence",
                     "name", "classical_target"]]


def test_add_multi_target_gate():
    seq = GateChain(3)
    seq.addMultiTargetGate("h", [0, 1, 2])
    assert [g.target for g in seq.data()] == [(0,), (1,), (2,)]
    seq.addMultiTargetGate("x", (t for t in [1, 2]), control=0)
    assert [(g.id, g.target, g.control) for g in seq.data()[3:]] == [("x", (1,), (0,)), ("x", (2,), (0,))]
    front = GateChain(3)
    front.add_gate("last")
    front.addMultiTargetGate("h", [0, 1, 2], prepend=True)
    assert [g.target for g in front.data()[:3]] == [(2,), (1,), (0,)] and front.data()[3] == "last"
    pairs = GateChain(4)
    pairs.addMultiTargetGate("swap", [[0, 1], (2, 3)], gate_name="S")
    assert [(g.target, g.name) for g in pairs.data()] == [((0, 1), "S"), ((2, 3), "S")]


def test_add_multi_target_gate_failures():
    seq = GateChain(3)
    with pytest.raises(TypeError):
        seq.addMultiTargetGate("h", 3)
    assert seq.data() == []
    with pytest.raises(ValueError, match="overlap"):
        seq.addMultiTargetGate("x", [1, 2, 0], control=0)
    assert [g.target for g in seq.data()] == [(1,), (2,)]


def test_measure():
    seq = GateChain(2)
    seq.measure([0, 1], [0, 1])
    gate = seq.data()[0]
    assert (gate.id, gate.name, gate.target, gate.classical_target) == ("measure", "measure", (0, 1), (0, 1))
    seq.measure(range(2), [0])
    seq.measure((), ())
    assert seq.data()[1].classical_target == (0,) and seq.data()[2].target == ()
    with pytest.raises(TypeError):
        seq.measure(0, 0)
    with pytest.raises(TypeError):
        seq.measure([0], 1)
    assert len(seq.data()) == 3


def test_has_measurement():
    seq = GateChain(3)
    assert seq.has_measurement is False
    seq.addMultiTargetGate("h", [0, 1])
    seq.add_gate(QuantumGate("block", (0,), block_gate_sequence=[]))
    assert seq.has_measurement is False
    inner = QuantumGate("block", (0, 1), block_gate_sequence=[QuantumGate("MEASURE", (0,))])
    seq.add_gate(QuantumGate("block", (0, 1, 2), block_gate_sequence=[QuantumGate("x", 2), inner]))
    assert seq.has_measurement is True
    with pytest.raises(AttributeError):
        seq.has_measurement = False


def test_has_measurement_lowers_any_identifier():
    class Loose:
        def __init__(self, id, children=None):
            self.id, self.block_gate_sequence = id, children

    class Shout(str):
        def lower(self):
            return "measure"

    seq = GateChain(1)
    seq._data = [Loose("x", iter([Loose("Ｍeasure"), Loose(Shout("M"))]))]
    assert seq.has_measurement is True
    seq._data = [Loose("MeAsUrE")]
    assert seq.has_measurement is True
    seq._data = [Loose(5)]
    with pytest.raises(AttributeError):
        seq.has_measurement


def test_builders_go_through_the_receiver(recording):
    seq = recording(3)
    seq.addMultiTargetGate("h", [0, 2], None, None, None, None, "H", None, None, prepend=1)
    seq.measure([0], [1])
    log = recording.log
    assert [entry[0] for entry in log] == ["gateCreator", "add_gate", "gateCreator", "add_gate", "gateCreator", "add_gate"]
    assert log[0][1] == ("h", 0, None, None, None, None, "H", None, None) and log[0][2] == {}
    assert log[1][2] == {"prepend": True} and type(log[1][2]["prepend"]) is bool
    assert log[4][1] == () and list(log[4][2]) == ["gate_id", "target", "classical_target", "gate_name"]
    assert log[4][2] == {"gate_id": "measure", "target": (0,), "classical_target": (1,), "gate_name": "measure"}
    assert log[5][1] == (seq.data()[-1],) and log[5][2] == {}


def test_globals_replaced_while_a_call_runs(monkeypatch):
    made = []

    class Other:
        def __init__(self, **kwargs):
            made.append(kwargs["id"])

    def validate(gate_id, parameters):
        # drops itself (its last reference but the call's) and swaps the record class
        del gatechain.validate_gate_parameters
        gatechain.QuantumGate = Other
        return None

    monkeypatch.setattr(gatechain, "validate_gate_parameters", validate)
    monkeypatch.setattr(gatechain, "QuantumGate", gatechain.QuantumGate)
    del validate
    assert isinstance(GateChain(1).gateCreator("h", 0), Other) and made == ["h"]
    with pytest.raises(NameError, match="validate_gate_parameters"):
        GateChain(1).gateCreator("h", 0)

    class Vanishing(type):
        def __instancecheck__(cls, obj):
            del gatechain.Integral
            return True

    monkeypatch.setattr(gatechain, "Integral", Vanishing("I", (), {}))
    assert gatechain._validate_decompose_levels(np.int8(3)) == 3
    with pytest.raises(NameError, match="Integral"):
        gatechain._validate_decompose_levels(np.int8(3))


def test_gate_chain_constructor_reaches_the_next_class_in_the_instance_order():
    seen = []

    class Mixin(GateChainBase):
        def __init__(self, num_qubits, name="m"):
            seen.append((num_qubits, name))
            super().__init__(num_qubits, name)

    class Both(GateChain, Mixin):
        pass

    seq = Both(2.5, "b", dtype="d")
    assert seen == [(2, "b")] and (seq._num_qubits, seq._name, seq.dtype) == (2, "b", "d")
    assert Both.__mro__.index(Mixin) == Both.__mro__.index(GateChain) + 1
