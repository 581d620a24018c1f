import math

import numpy as np
import pytest

from zelvane.backend.gate import gatecore
from zelvane.backend.gate.gatecore import QuantumGate


def sign_bits(values):
    return tuple(math.copysign(1.0, v) for v in values)


# --- dagger ---------------------------------------------------------------------------


@pytest.mark.parametrize("gate_id", ["x", "y", "z", "h", "ch", "cx", "cy", "cz", "i", "cnot", "swap",
                                     "mcx", "mcy", "mcz", "mch"])
def test_self_adjoint_gate_is_returned_itself(gate_id):
    targets = [0, 1] if gate_id == "swap" else [0]
    g = QuantumGate(gate_id, targets, control=[5], name="named", matrix=np.eye(2), _extra={"note": 1})
    assert g.dagger() is g


@pytest.mark.parametrize(
    "gate_id, parameter, new_id, new_parameter",
    [
        ("s", None, "s_dag", None),
        ("s_dag", None, "s", None),
        ("t", None, "t_dag", None),
        ("t_dag", None, "t", None),
        ("sqrtx", None, "sqrtx_dag", None),
        ("sqrtx_dag", None, "sqrtx", None),
        ("sqrty", None, "sqrty_dag", None),
        ("sqrty_dag", None, "sqrty", None),
        ("x2p", None, "x2m", None),
        ("x2m", None, "x2p", None),
        ("y2p", None, "y2m", None),
        ("y2m", None, "y2p", None),
        ("cs", None, "s_dag", None),
        ("mcs", None, "s_dag", None),
        ("ct", None, "t_dag", None),
        ("mct", None, "t_dag", None),
        ("rx", 0.25, "rx", (-0.25,)),
        ("crz", -1.5, "crz", (1.5,)),
        ("mcp", 2.0, "mcp", (-2.0,)),
        ("rzz", 0.5, "rzz", (-0.5,)),
        ("u", (0.1, 0.2, 0.3), "u", (-0.1, -0.3, -0.2)),
        ("rxy", (0.1, 0.2), "rxy", (0.1, 0.2)),
        ("measure", None, "measure", None),
        ("foo_dag", (1.0,), "foo", (1.0,)),
        ("unitary", None, "unitary", None),
    ],
)
def test_dagger_identifier_and_parameters(gate_id, parameter, new_id, new_parameter):
    targets = [0, 1] if gate_id == "rzz" else [0]
    g = QuantumGate(gate_id, targets, control=[3], control_state=[0], parameter=parameter, classical_target=[1])
    d = g.dagger()
    assert (d.id, d.parameter) == (new_id, new_parameter)
    assert (d.target, d.control, d.control_state, d.classical_target) == (g.target, (3,), (0,), (1,))
    assert type(d) is QuantumGate


def test_controlled_t_followed_by_its_adjoint_is_the_identity():
    ct = QuantumGate("ct", 1, control=0)
    adj = ct.dagger()
    assert (adj.id, adj.control) == ("t_dag", (0,))
    phase = np.diag(ct.matrix) * np.diag(adj.matrix)
    assert np.allclose(phase, 1.0)
    assert adj.dagger().id == "t"


@pytest.mark.parametrize(
    "gate, name, stored",
    [
        (QuantumGate("rx", 0, parameter=0.25), "RX_dag", "RX_dag"),
        (QuantumGate("s", 0), "S_dag", "S_dag"),
        (QuantumGate("s_dag", 0, name="S_dag"), "S", None),
        (QuantumGate("cs", 0, 1), "CS_dag", "CS_dag"),
        (QuantumGate("measure"), "MEASURE_dag", "MEASURE_dag"),
        (QuantumGate("unitary", 0), "UNITARY_dag", "UNITARY_dag"),
        (QuantumGate("x2p", 0, name="_dag"), "", ""),
    ],
)
def test_dagger_toggles_display_name(gate, name, stored):
    d = gate.dagger()
    assert d.name == name
    assert (d._extra or {}).get("name") == stored


@pytest.mark.parametrize(
    "gate",
    [
        QuantumGate("s", 0),
        QuantumGate("t_dag", 0, control=1),
        QuantumGate("rx", 0, parameter=0.5, name="mine"),
        QuantumGate("u", 0, parameter=(0.1, 0.2, 0.3)),
        QuantumGate("foo", 0),
    ],
)
def test_double_dagger_restores_the_gate(gate):
    assert gate.dagger().dagger() == gate


@pytest.mark.parametrize(
    "gate_id, name, new_id, new_name",
    [
        ("a\udc80_dag", None, "a\udc80", "A\udc80_DAG_dag"),
        ("\u00e9", "n\udc80_dag", "\u00e9", "n\udc80"),
        ("\udc80", "\u03a9", "\udc80", "\u03a9_dag"),
    ],
)
def test_dagger_of_any_text(gate_id, name, new_id, new_name):
    # Identifiers and names may be any str, lone surrogates included.
    d = QuantumGate(gate_id, 0, name=name, parameter=[0.5]).dagger()
    assert (d.id, d.name, d.parameter) == (new_id, new_name, (0.5,))


def test_double_dagger_of_controlled_s_is_s_on_the_same_control():
    back = QuantumGate("cs", 2, 1).dagger().dagger()
    assert (back.id, back.name, back.target, back.control) == ("s", "CS", (2,), (1,))


def test_dagger_negates_zero_to_negative_zero():
    assert sign_bits(QuantumGate("rz", 0, parameter=0.0).dagger().parameter) == (-1.0,)
    assert sign_bits(QuantumGate("u", 0, parameter=(0.0, 0.0, 0.0)).dagger().parameter) == (-1.0, -1.0, -1.0)


def test_dagger_of_u_needs_three_parameters(monkeypatch):
    monkeypatch.setattr(gatecore, "validate_gate_parameters", lambda gate_id, p: p)
    with pytest.raises(ValueError, match="too many values to unpack"):
        QuantumGate("u", 0, parameter=(1.0, 2.0, 3.0, 4.0)).dagger()
    with pytest.raises(ValueError, match="need more than 2 values to unpack"):
        QuantumGate("u", 0, parameter=(1.0, 2.0)).dagger()


def test_dagger_conjugate_transposes_stored_matrix():
    m = np.array([[1, 2j], [3, 4j]])
    d = QuantumGate("unitary", 0, matrix=m).dagger()
    assert np.array_equal(d.stored_matrix, m.conj().T)
    nested = QuantumGate("custom", 0, matrix=[[1, 1j], [0, 1]]).dagger()
    assert np.array_equal(nested.stored_matrix, np.array([[1, 0], [-1j, 1]]))
    assert QuantumGate("custom", 0).dagger().stored_matrix is None


def test_dagger_drops_unknown_extra_entries():
    assert QuantumGate("s", 0, _extra={"note": 1}).dagger()._extra == {"name": "S_dag"}


@pytest.mark.parametrize("as_view", [False, True], ids=["tuple", "view"])
def test_dagger_of_composite_reverses_and_daggers_children(as_view, child_view):
    wrap = child_view if as_view else tuple
    a, b, c = QuantumGate("s", 0), QuantumGate("rx", 1, parameter=0.5), QuantumGate("h", 0)
    inner = QuantumGate("block", [0, 1], block_gate_sequence=(a, b))
    g = QuantumGate("block", [3, 4], block_gate_sequence=wrap([inner, c]))
    d = g.dagger()
    assert d.block_gate_sequence == (c, QuantumGate("block", [0, 1], name="BLOCK_dag",
                                                     block_gate_sequence=(b.dagger(), a.dagger())))
    assert d.block_gate_sequence[0] is c
    assert QuantumGate("block", [0], block_gate_sequence=[]).dagger().block_gate_sequence == ()


@pytest.mark.parametrize("gate_id, targets", [("x", [0]), ("h", [0]), ("i", [0]), ("swap", [0, 1])])
def test_composite_gate_with_self_adjoint_identifier_inverts_its_children(gate_id, targets):
    s, rx = QuantumGate("s", 0), QuantumGate("rx", 0, parameter=0.5)
    g = QuantumGate(gate_id, targets, control=[5], block_gate_sequence=[s, rx], matrix=np.diag([1, 1j]))
    d = g.dagger()
    assert (d.id, d.target, d.control, d.name) == (gate_id, tuple(targets), (5,), gate_id.upper() + "_dag")
    assert d.block_gate_sequence == (rx.dagger(), s.dagger())
    np.testing.assert_array_equal(d.stored_matrix, np.diag([1, -1j]))
    assert QuantumGate(gate_id, targets, block_gate_sequence=[]).dagger().target == tuple(targets)


def test_dagger_errors_propagate_and_leave_the_gate_unchanged():
    class Broken(QuantumGate):
        def dagger(self):
            raise RuntimeError("child failed")

    g = QuantumGate("block", [0], block_gate_sequence=[Broken("x", 0)])
    before = g._extra.copy()
    with pytest.raises(RuntimeError, match="child failed"):
        g.dagger()
    assert g._extra == before


# --- helper functions of the adjoint -------------------------------------------------------


def test_helper_argument_kinds():
    with pytest.raises(TypeError, match=r"Argument 'name' has incorrect type \(expected str, got NoneType\)"):
        gatecore._dagger_name(None)
    with pytest.raises(TypeError, match=r"Argument 'gate_id' has incorrect type \(expected str, got int\)"):
        gatecore._dagger_parameter(1, None)
    with pytest.raises(TypeError, match=r"Argument 'parameter' has incorrect type \(expected tuple, got list\)"):
        gatecore._dagger_parameter("rx", [1.0])


@pytest.mark.parametrize(
    "value, expected",
    [(None, None), ((1.0, -2.0), (-1.0, 2.0)), (3, -3), (np.float32(1.5), np.float32(-1.5))],
)
def test_negate_parameter_value(value, expected):
    result = gatecore._negate_parameter_value(value)
    assert result == expected and type(result) is type(expected)


def test_negate_parameter_value_is_one_level_deep():
    with pytest.raises(TypeError):
        gatecore._negate_parameter_value(((1.0,),))


@pytest.mark.parametrize(
    "gate_id, parameter, expected",
    [
        ("RX_DAG", (1.0,), (-1.0,)),
        ("rx_dag_dag", (1.0,), (-1.0,)),
        ("u_dag", (1, 2, 3), (-1.0, -3.0, -2.0)),
        ("x", (1.0,), (1.0,)),
        ("rx", None, None),
    ],
)
def test_dagger_parameter(gate_id, parameter, expected):
    assert gatecore._dagger_parameter(gate_id, parameter) == expected


def test_dagger_parameter_u_messages():
    with pytest.raises(ValueError, match="^need more than 1 value to unpack$"):
        gatecore._dagger_parameter("u", (1.0,))
    with pytest.raises(ValueError, match="^need more than 0 values to unpack$"):
        gatecore._dagger_parameter("u", ())
    with pytest.raises(TypeError):
        gatecore._dagger_parameter("u", (1.0, "a", 2.0))


# --- decompose --------------------------------------------------------------------------------


@pytest.fixture
def composite():
    child = QuantumGate("rx", 1, control=0, control_state=[1], parameter=0.5, name="kid", classical_target=[9])
    return QuantumGate("block", [4, 7], control=[2], control_state=[0], name="A", block_gate_sequence=[child])


def test_decompose_maps_child_positions_onto_parent_qubits(composite):
    (g,) = composite.decompose()
    assert (g.id, g.target, g.control, g.control_state) == ("rx", (7,), (2, 4), (0, 1))
    assert (g.name, g.parameter, g.classical_target) == ("kid", (0.5,), (9,))


def test_decompose_name_filter(composite):
    for selection in ["A", ["A", "B"], {"A"}, ("A",), {"A": 1}]:
        assert len(composite.decompose(selection)) == 1
        assert composite.decompose(selection)[0] != composite
    for selection in ["B", ["B"], "a"]:
        assert composite.decompose(selection) == [composite]
    with pytest.raises(TypeError):
        composite.decompose(5)


def test_decompose_of_primitive_and_empty_composite():
    x = QuantumGate("x", 0)
    assert x.decompose() == [x] and x.decompose()[0] is x
    assert x.decompose("nothing")[0] is x
    empty = QuantumGate("block", [0], block_gate_sequence=[], name="A")
    assert empty.decompose() == [] and empty.decompose("B") == []


def test_decompose_is_one_level_and_keeps_child_payloads(child_view):
    m = np.eye(2)
    grandchild = QuantumGate("x", 0)
    inner = QuantumGate("block", [1, 0], block_gate_sequence=[grandchild])
    leaf = QuantumGate("unitary", 0, matrix=m)
    parent = QuantumGate("block", [5, 6], block_gate_sequence=child_view([inner, leaf]))
    first, second = parent.decompose()
    assert first.target == (6, 5) and first.block_gate_sequence == (grandchild,)
    assert second.stored_matrix is m and second.target == (5,)


def test_decompose_position_rules():
    parent = QuantumGate("block", [3, 8], block_gate_sequence=[QuantumGate("x", -1)])
    assert parent.decompose()[0].target == (8,)
    too_far = QuantumGate("block", [3, 8], block_gate_sequence=[QuantumGate("x", 2)])
    with pytest.raises(IndexError, match="tuple index out of range"):
        too_far.decompose()


def test_decompose_runs_constructor_checks_and_keeps_class():
    class SubGate(QuantumGate):
        pass

    parent = SubGate("block", [3, 8], control=[9], block_gate_sequence=[QuantumGate("cx", 0, control=1)])
    (g,) = parent.decompose()
    assert type(g) is SubGate and g.qubits == (9, 8, 3)
    # A child controlled by the parent target it acts on maps onto one qubit twice.
    clash = QuantumGate("block", [3, 8], block_gate_sequence=[QuantumGate("x", 0, control=[-2])])
    with pytest.raises(ValueError, match="Targets and controls must not overlap."):
        clash.decompose()
