import copy
import dataclasses
import pickle

import numpy as np
import pytest

from zelvane.backend.gate import gatecore
from zelvane.backend.gate.gatecore import QuantumGate, replace_gate



# --- construction: normalisation and canonical form --------------------------------


def test_equal_meaning_gives_equal_fields_and_hash():
    g = QuantumGate("H", 0)
    assert (g.id, g.target, g.parameter, g._extra) == ("h", (0,), None, None)
    assert g.name == "H"
    same = [QuantumGate("h", [0]), QuantumGate("h", (0,), name="H"), QuantumGate("h", 0, control_state=None)]
    for other in same:
        assert other == g
        assert hash(other) == hash(g)
    assert QuantumGate("cx", 1, 0, [1]) == QuantumGate("cx", 1, control=[0])


@pytest.mark.parametrize(
    "kwargs, extra",
    [
        ({"control": 0}, {"control": (0,)}),
        ({"control": 0, "control_state": [1]}, {"control": (0,)}),
        ({"control": 0, "control_state": [0]}, {"control": (0,), "control_state": (0,)}),
        ({"name": "my_x"}, {"name": "my_x"}),
        ({"name": "X"}, None),
        ({"classical_target": []}, {"classical_target": ()}),
        ({"block_gate_sequence": []}, {"block_gate_sequence": ()}),
        ({"_extra": {}}, None),
        ({"_extra": {"note": 1}}, {"note": 1}),
        ({"_extra": {"name": "old"}, "name": "new"}, {"name": "new"}),
    ],
)
def test_metadata_holds_only_what_differs_from_defaults(kwargs, extra):
    assert QuantumGate("x", 1, **kwargs)._extra == extra


def test_extra_argument_is_copied_and_gate_rebuilds_from_its_fields():
    given = {"control": (3,), "note": "kept"}
    g = QuantumGate("rx", 0, parameter=0.5, _extra=given)
    given["note"] = "changed"
    assert g._extra == {"control": (3,), "note": "kept"}
    assert g.control == (3,)
    rebuilt = QuantumGate(id=g.id, target=g.target, parameter=g.parameter, _extra=g._extra)
    assert rebuilt == g


@pytest.mark.parametrize(
    "value, expected",
    [
        (np.int64(3), (3,)),
        (range(2), (0, 1)),
        ([np.int32(2), 5], (2, 5)),
        (-1, (-1,)),
        (2**70, (2**70,)),
    ],
)
def test_index_values_become_tuples_of_plain_ints(value, expected):
    target = QuantumGate("barrier", value).target
    assert target == expected
    assert all(type(t) is int for t in target)


def test_exact_tuple_of_children_is_held_and_sequences_kept_as_is(child_view):
    kids = (QuantumGate("x", 0),)
    view = child_view(kids)
    assert QuantumGate("block", [0], block_gate_sequence=kids).block_gate_sequence is kids
    assert QuantumGate("block", [0], block_gate_sequence=view).block_gate_sequence is view
    assert QuantumGate("block", [0], block_gate_sequence=list(kids)).block_gate_sequence == kids


def test_matrix_object_is_stored_without_copy():
    m = np.eye(2)
    g = QuantumGate("unitary", 0, matrix=m)
    assert g.stored_matrix is m and g.has_stored_matrix
    assert QuantumGate("unitary", 0, matrix=[[1, 0], [0, 1]]).has_stored_matrix
    assert QuantumGate("h", 0, matrix=np.eye(8)).stored_matrix.shape == (8, 8)  # no check for named gates
    assert QuantumGate("unitary", 0).stored_matrix is None


@pytest.mark.parametrize("gate_id", ["gp", "gphase", "global_phase", "barrier", "measure", "GP"])
def test_identifiers_that_may_have_no_target(gate_id):
    parameter = 0.1 if gate_id.lower().startswith("g") else None
    assert QuantumGate(gate_id, parameter=parameter).target == ()


# --- construction: the ordered checks ----------------------------------------------

ARG_KIND = "Argument '{}' has incorrect type (expected {}, got {}"


@pytest.mark.parametrize(
    "args, kwargs, error, text",
    [
        ((None, 0), {}, TypeError, ARG_KIND.format("id", "str", "NoneType")),
        ((np.str_("x"), 0), {}, TypeError, ARG_KIND.format("id", "str", "str_")),
        ((3, 0), {}, TypeError, ARG_KIND.format("id", "str", "int")),
        (("x", 0), {"name": b"X"}, TypeError, ARG_KIND.format("name", "str", "bytes")),
        (("x", 0), {"_extra": dataclasses.field}, TypeError, ARG_KIND.format("_extra", "dict", "function")),
        (("x", True), {}, TypeError, "Qubit indices must be integers, not bool."),
        (("x", np.bool_(True)), {}, TypeError, "Qubit indices must be integers, not bool."),
        (("x", [True]), {}, TypeError, "Qubit indices must be integers."),
        (("x", [1.0]), {}, TypeError, "Qubit indices must be integers."),
        (("x", np.array([0])), {}, TypeError, "Expected int/list/tuple/range, got ndarray"),
        (("x", {0}), {}, TypeError, "Expected int/list/tuple/range, got set"),
        (("x", 0.0), {}, TypeError, "Expected int/list/tuple/range, got float"),
        (("x", 0, "1"), {}, TypeError, "Expected int/list/tuple/range, got str"),
        (("x", 0), {"classical_target": [np.bool_(0)]}, TypeError, "Qubit indices must be integers."),
        (("x", 0), {"block_gate_sequence": iter(())}, TypeError,
         "block_gate_sequence must be a list, tuple, or read-only gate sequence"),
        (("x", []), {}, ValueError, "QuantumGate must have at least one target qubit."),
        (("block", []), {"block_gate_sequence": ()}, ValueError, "QuantumGate must have at least one target qubit."),
        (("unitary", 0), {"matrix": np.eye(4)}, ValueError,
         "Unitary matrix must have shape (2, 2) for 1 target qubit; got (4, 4)."),
        (("unitary", [0, 1]), {"matrix": [[1, 0], [0, 1]]}, ValueError,
         "Unitary matrix must have shape (4, 4) for 2 target qubits; got (2, 2)."),
        (("swap", [1, 1]), {}, ValueError, "Targets and controls must not overlap."),
        (("x", 0, 0), {}, ValueError, "Targets and controls must not overlap."),
        (("x", 0, [1, 1]), {}, ValueError, "Targets and controls must not overlap."),
        (("x", 2**80, 2**80), {}, ValueError, "Targets and controls must not overlap."),
        (("x", 2, [0, 1], [0]), {}, ValueError, "control_state length must equal number of control qubits."),
        (("x", 0, None, [1]), {}, ValueError, "control_state length must equal number of control qubits."),
        (("x", 2, [0, 1], [0, 2]), {}, ValueError, "control_state must contain only 0 or 1."),
        (("x", 2, [0], [-1]), {}, ValueError, "control_state must contain only 0 or 1."),
    ],
)
def test_construction_errors(args, kwargs, error, text):
    with pytest.raises(error) as info:
        QuantumGate(*args, **kwargs)
    assert str(info.value).startswith(text)


def test_subclass_of_builtin_is_rejected_with_a_note():
    class Name(str):
        pass

    with pytest.raises(TypeError, match="subclasses of built-in types are rejected"):
        QuantumGate("x", 0, name=Name("X"))


def test_checks_run_in_order():
    # The kind of `id` is checked before anything else, targets before
    # parameters, parameters before the target count, the target count before
    # the unitary shape and the shape before overlap.
    with pytest.raises(TypeError, match="Argument 'id'"):
        QuantumGate(None, True, parameter="bad")
    with pytest.raises(TypeError, match="not bool"):
        QuantumGate("rx", True, parameter="bad")
    with pytest.raises(TypeError, match="real number"):
        QuantumGate("rx", [], parameter="bad")
    with pytest.raises(ValueError, match="at least one target"):
        QuantumGate("unitary", [], matrix=np.eye(4))
    with pytest.raises(ValueError, match="Unitary matrix"):
        QuantumGate("unitary", [0, 0], matrix=np.eye(2))


def test_validator_result_is_stored_and_its_errors_propagate(monkeypatch):
    seen = []

    def fake(gate_id, parameter):
        seen.append((gate_id, parameter))
        if parameter == "boom":
            raise KeyError("from validator")
        return ("stored as is",)

    monkeypatch.setattr(gatecore, "validate_gate_parameters", fake)
    assert QuantumGate("RX", 0, parameter=[1]).parameter == ("stored as is",)
    assert seen == [("rx", [1])]
    with pytest.raises(KeyError, match="from validator"):
        QuantumGate("x", 0, parameter="boom")


def test_unitary_shape_read_from_attribute_or_numpy():
    class Shaped:
        shape = [2, 2]

    class NoShape:
        @property
        def shape(self):
            raise AttributeError

    class BadShape:
        @property
        def shape(self):
            raise KeyError("shape failed")

    assert QuantumGate("unitary", 0, matrix=Shaped()).has_stored_matrix
    with pytest.raises(ValueError, match=r"got \(\)\."):
        QuantumGate("unitary", 0, matrix=NoShape())  # numpy sees a scalar object
    with pytest.raises(KeyError):
        QuantumGate("unitary", 0, matrix=BadShape())


@pytest.mark.parametrize(
    "args, kwargs, text",
    [
        ((), {}, "QuantumGate.__init__() missing 1 required positional argument: 'id'"),
        (("x",) + (None,) * 9, {}, "QuantumGate.__init__() takes from 2 to 10 positional arguments but 11 were given"),
        (("x", 0), {"colour": 1}, "QuantumGate.__init__() got an unexpected keyword argument 'colour'"),
        (("x", 0), {"id": "y"}, "QuantumGate.__init__() got multiple values for argument 'id'"),
    ],
)
def test_call_errors(args, kwargs, text):
    with pytest.raises(TypeError) as info:
        QuantumGate(*args, **kwargs)
    assert str(info.value) == text


def test_extra_cannot_be_passed_by_position():
    with pytest.raises(TypeError, match="positional arguments"):
        QuantumGate("x", 0, None, None, None, None, None, None, None, {})


# --- attributes ----------------------------------------------------------------------


def test_attributes_of_a_full_gate():
    kids = (QuantumGate("x", 0),)
    g = QuantumGate("Block", [4, 7], control=[2, 3], control_state=[0, 1], name="B", parameter=[0.5],
                    block_gate_sequence=kids, matrix="m", classical_target=5)
    assert g.control == (2, 3)
    assert g.control_state == (0, 1)
    assert g.name == "B"
    assert g.block_gate_sequence is kids
    assert g.classical_target == (5,)
    assert g.stored_matrix == "m" and g.has_stored_matrix is True
    assert g.qubits == (2, 3, 4, 7)
    assert g.parameter == (0.5,)


def test_defaults_of_a_plain_gate():
    g = QuantumGate("unitary", 1)
    assert g.control == () and g.control_state == ()
    assert g.name == "UNITARY"
    assert g.block_gate_sequence is None and g.classical_target is None
    assert g.stored_matrix is None and g.has_stored_matrix is False
    assert g.qubits == (1,)


@pytest.mark.parametrize(
    "extra, attribute, text",
    [
        ({"control": [1]}, "control", "Expected tuple, got list"),
        ({"control": [1]}, "qubits", "Expected tuple, got list"),
        ({"control_state": [1]}, "control_state", "Expected tuple, got list"),
        ({"classical_target": 1}, "classical_target", "Expected tuple, got int"),
        ({"name": 5}, "name", "Expected str, got int"),
    ],
)
def test_wrong_types_reached_through_extra(extra, attribute, text):
    g = QuantumGate("x", 0, _extra=extra)
    with pytest.raises(TypeError) as info:
        getattr(g, attribute)
    assert str(info.value) == text


def test_extra_entries_read_back_unchecked():
    g = QuantumGate("x", 0, _extra={"control": None, "matrix": None, "block_gate_sequence": "raw"})
    assert g.control is None
    assert g.has_stored_matrix is False
    assert g.block_gate_sequence == "raw"
    unnamed = QuantumGate("x", 0, _extra={"name": None})
    assert unnamed.name is None
    with pytest.raises(TypeError, match="expected str instance, NoneType found"):
        str(unnamed)


@pytest.fixture(params=["subclass", "patched class"])
def gate_with_other_control(request, monkeypatch):
    other = property(lambda self: (7, 8))
    if request.param == "subclass":
        return type("OtherControl", (QuantumGate,), {"control": other})("x", 0)
    monkeypatch.setattr(QuantumGate, "control", other)
    return QuantumGate("x", 0)


def test_derived_attributes_read_control_as_an_attribute(gate_with_other_control):
    g = gate_with_other_control
    assert g.control_state == (1, 1)
    assert g.qubits == (7, 8, 0)


def test_derived_attributes_go_through_a_subclass_getattribute():
    class Overriding(QuantumGate):
        __slots__ = ()

        def __getattribute__(self, name):
            if name == "_extra":
                return {"control": (5,), "control_state": (0,), "name": "OVERRIDDEN"}
            return super().__getattribute__(name)

    g = Overriding("x", 0)
    assert (g.control, g.control_state, g.name, g.qubits) == ((5,), (0,), "OVERRIDDEN", (5, 0))


def test_derived_attributes_of_a_gate_given_another_class_while_they_are_read():
    # Looking `id` up in the class compares it with a colliding key, whose
    # __eq__ gives the gate a class where `id` means something else.
    class Renamed(QuantumGate):
        __slots__ = ()
        id = property(lambda self: "swapped")

    armed = []

    class Key:
        def __hash__(self):
            return hash("id")

        def __eq__(self, other):
            if armed:
                armed.clear()
                object.__setattr__(gate, "__class__", Renamed)
            return False

    Switching = type("Switching", (QuantumGate,), {"__slots__": (), Key(): 0})
    gate = Switching("h", 0)
    Switching.marker = True  # a new version of the class: nothing cached applies
    armed.append(True)
    name = gate.name
    assert not armed and type(gate) is Renamed
    assert name == gate.name == "SWAPPED"


def test_matrix_attribute_calls_resolver_on_every_read(monkeypatch):
    from zelvane.backend.gate import matrix as matrix_module

    calls = []

    def fake(gate, dtype=None):
        calls.append((gate, dtype))
        return object()

    monkeypatch.setattr(matrix_module, "resolve_numpy_base_matrix", fake)
    g = QuantumGate("x", 0)
    first, second = g.matrix, g.matrix
    assert first is not second
    assert calls == [(g, np.complex128), (g, np.complex128)]


def test_matrix_attribute_propagates_resolver_errors(monkeypatch):
    from zelvane.backend.gate import matrix as matrix_module

    monkeypatch.delattr(matrix_module, "resolve_numpy_base_matrix")
    with pytest.raises(ImportError, match="resolve_numpy_base_matrix"):
        QuantumGate("x", 0).matrix


# --- data class behaviour -------------------------------------------------------------


def test_class_shape():
    assert QuantumGate.__bases__ == (object,)
    assert QuantumGate.__slots__ == ("id", "target", "parameter", "_extra")
    assert [f.name for f in dataclasses.fields(QuantumGate)] == ["id", "target", "parameter", "_extra"]
    assert QuantumGate.__doc__.startswith("Compact immutable record describing a primitive or composite gate.")
    params = QuantumGate.__dataclass_params__
    assert params.frozen and params.eq and not params.order and not params.init
    g = QuantumGate("x", 0)
    assert not hasattr(g, "__dict__")
    with pytest.raises(TypeError):
        __import__("weakref").ref(g)
    match g:
        case QuantumGate("x", (0,), None, None):
            pass
        case _:
            pytest.fail("positional pattern did not match")


@pytest.mark.parametrize("field", ["id", "target", "parameter", "_extra"])
def test_fields_are_frozen(field):
    g = QuantumGate("x", 0)
    with pytest.raises(dataclasses.FrozenInstanceError):
        setattr(g, field, None)
    with pytest.raises(dataclasses.FrozenInstanceError):
        delattr(g, field)
    assert g == QuantumGate("x", 0)


def test_no_other_attribute_can_be_attached():
    g = QuantumGate("x", 0)
    # The data class guard of this interpreter raises TypeError for names
    # that are not fields; either way nothing is attached.
    with pytest.raises((AttributeError, TypeError)):
        g.other = 1
    assert not hasattr(g, "other")


def test_equality_and_hash_rules():
    class SubGate(QuantumGate):
        pass

    g = QuantumGate("x", 0, 1)
    assert g != SubGate("x", 0, 1)
    assert g != ("x", (0,), None, {"control": (1,)})
    with pytest.raises(TypeError, match="unhashable"):
        hash(g)
    assert hash(QuantumGate("x", 0)) == hash(("x", (0,), None, None))


def test_equality_with_numpy_matrices():
    m = np.eye(2)
    assert QuantumGate("unitary", 0, matrix=m) == QuantumGate("unitary", 0, matrix=m)
    with pytest.raises(ValueError, match="truth value"):
        QuantumGate("unitary", 0, matrix=m) == QuantumGate("unitary", 0, matrix=m.copy())


@pytest.mark.parametrize("protocol", range(2, pickle.HIGHEST_PROTOCOL + 1))
def test_pickle_round_trip_skips_constructor(protocol, monkeypatch):
    g = QuantumGate("crx", 1, 0, [0], name="mine", parameter=0.5, classical_target=[2])
    data = pickle.dumps(g, protocol)
    monkeypatch.setattr(gatecore, "validate_gate_parameters", lambda *a: pytest.fail("constructor ran"))
    back = pickle.loads(data)
    assert back == g and type(back) is QuantumGate
    assert copy.copy(g) == g and copy.deepcopy(g) == g


def test_subclass_behaves_normally():
    class Tagged(QuantumGate):
        __slots__ = ("tag",)

    t = Tagged("S", 3)
    assert t.id == "s" and isinstance(t, QuantumGate)
    assert type(t.replace(target=4)) is Tagged
    assert type(t.dagger()) is Tagged


def test_repr_and_str():
    assert repr(QuantumGate("h", 0)) == "QuantumGate(id='h', target=(0,), parameter=None, _extra=None)"
    assert str(QuantumGate("h", 0)) == "QuantumGate(H, targets=(0,))"
    assert str(QuantumGate("cx", 1, 0)) == "QuantumGate(CX, targets=(1,), controls=(0,), ctrl_state=(1,))"
    assert str(QuantumGate("rx", 2, parameter=0.5)) == "QuantumGate(RX, params=(0.5,), targets=(2,))"
    assert str(QuantumGate("x", 0, name="my_x")) == "QuantumGate(my_x, targets=(0,))"
    assert str(QuantumGate("measure")) == "QuantumGate(MEASURE, targets=())"


# --- replace ----------------------------------------------------------------------------


def test_replace_keeps_resolved_values():
    x = QuantumGate("x", 2, control=[0, 1], control_state=[0, 1])
    y = x.replace(id="y")
    assert (y.id, y.name) == ("y", "X")
    assert y._extra["name"] == "X"
    moved = x.replace(target=5)
    assert (moved.target, moved.control, moved.control_state) == ((5,), (0, 1), (0, 1))
    assert x.replace() == x and x.replace() is not x
    m = np.eye(2)
    assert QuantumGate("unitary", 0, matrix=m).replace(target=1).stored_matrix is m


def test_replace_runs_every_check_again():
    x = QuantumGate("x", 2, control=[0, 1])
    with pytest.raises(ValueError, match="control_state length"):
        x.replace(control=[0])
    with pytest.raises(ValueError, match="overlap"):
        x.replace(target=0)
    with pytest.raises(ValueError, match="takes 1 parameter"):
        QuantumGate("rx", 0, parameter=0.1).replace(parameter=None)


def test_replace_drops_unknown_extra_entries():
    g = QuantumGate("x", 0, _extra={"note": 1})
    assert g.replace()._extra is None


def test_replace_unknown_fields():
    with pytest.raises(TypeError) as info:
        QuantumGate("x", 0).replace(foo=1, bar=2, target=1)
    assert str(info.value) == "Unknown QuantumGate field(s): bar, foo"
    with pytest.raises(TypeError, match=r"field\(s\): stored_matrix"):
        QuantumGate("x", 0).replace(stored_matrix=None)


def test_replace_gate_calls_the_method_by_name():
    assert replace_gate(QuantumGate("x", 0), target=3) == QuantumGate("x", 3)

    class Other:
        def replace(self, **changes):
            return changes

    assert replace_gate(Other(), a=1) == {"a": 1}
    assert replace_gate.__doc__ == "Compatibility helper replacing ``dataclasses.replace`` for compact gates."
