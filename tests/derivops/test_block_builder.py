"""BDiff: argument checks in their order, default qubits, the term handed to
the base class, and what the factories receive."""

import numpy as np
import pytest

from zelvane.library.equation.differential_operator import derivops
from zelvane.library.equation.differential_operator.derivops import BDiff, BlockEncodingOperator


@pytest.fixture
def factories(monkeypatch):
    calls = []

    def make(order):
        def block(*args, **kwargs):
            calls.append((order, args, kwargs))
            n = args[0]
            return (f"D{order}", 0.25, 2, n + 2)

        return block

    for order, word in enumerate(("first", "second", "third", "fourth"), start=1):
        monkeypatch.setattr(derivops, f"{word}_order_derivative_block", make(order))
    return calls


def test_default_term(factories):
    op = BDiff(4, 0.1)
    assert factories == [(1, (4, 0.1, "dirichlet"), {})]
    assert op.circuit == "D1" and op.factor == 0.25 and op.ancilla == 2 and op.qubit_number == 6
    assert op.target == [0, 1, 2, 3] and op.ancilla_target == [4, 5]
    assert (op.n, op.dx, op.order, op.scheme, op.boundary) == (4, 0.1, 1, "central", "dirichlet")
    assert "target" not in vars(op)
    assert repr(op) == "<BDiff order=1, scheme=central, boundary=dirichlet, n=4, dx=0.1, factor=0.25, ancilla=2 >"


def test_order_zero_is_an_empty_circuit():
    op = BDiff(3, 0.5, order=0)
    assert op.circuit.get_num_qubits() == 3 and len(op.circuit.data().data()) == 0
    assert (op.factor, op.ancilla, op.qubit_number, op.target, op.ancilla_target) == (1, 0, 3, [0, 1, 2], [])
    assert repr(op) == "<BDiff order=0, scheme=central, boundary=dirichlet, n=3, dx=0.5, factor=1, ancilla=0 >"


@pytest.mark.parametrize("kwargs, target, ancilla_target", [
    ({"target": (3, 2, 1, 0)}, [3, 2, 1, 0], [4, 5]),
    ({"target": range(5, 9)}, [5, 6, 7, 8], [9, 10]),
    ({"target": [9, 0, 2, 1], "ancilla_target": (4, 3)}, [9, 0, 2, 1], [4, 3]),
    ({"boundary": "NEUMANN", "order": 2.0}, [0, 1, 2, 3], [4, 5]),
])
def test_qubits_and_normalised_boundary(factories, kwargs, target, ancilla_target):
    op = BDiff(4, np.float64(0.1), **kwargs)
    assert op.target == target and op.ancilla_target == ancilla_target
    assert type(op.dx) is np.float64
    if "boundary" in kwargs:
        assert op.boundary == "neumann" and factories[0][:2] == (2, (4, np.float64(0.1), "neumann"))


@pytest.mark.parametrize("args, kwargs, error, message", [
    ((0, 0.1), {}, ValueError, "n should be positive."),
    ((-2, None), {}, ValueError, "n should be positive."),
    ((4.0, 0.1), {}, TypeError, "n should be an integer."),
    ((np.int64(4), 0.1), {}, TypeError, "n should be an integer."),
    ((4, None), {}, ValueError, "dx should be provided explicitly. Example: BDiff(n=4, dx=0.01, order=1)."),
    ((4, [0.1]), {}, TypeError, "dx should be a scalar."),
    ((4, np.array(0.1)), {}, TypeError, "dx should be a scalar."),
    ((4, 0), {"boundary": "bad"}, ValueError, "dx should be positive."),
    ((4, float("nan")), {}, ValueError, "dx should be positive."),
    ((4, 1j), {}, TypeError, None),
    ((4, "0.1"), {}, TypeError, None),
    ((4, 0.1), {"boundary": "periodic_bc", "target": [0]}, ValueError, "Unsupported boundary: periodic_bc"),
    ((4, 0.1), {"boundary": "Neumann "}, ValueError, "Unsupported boundary: Neumann "),
    ((4, 0.1), {"boundary": None}, AttributeError, None),
    ((4, 0.1), {"target": [0, 1, 2], "scheme": "x"}, ValueError, "target should contain exactly 4 qubits."),
    ((4, 0.1), {"target": [0, 0, 1, 2], "order": 9}, ValueError, "target contains duplicated qubits."),
    ((4, 0.1), {"scheme": "Central", "order": 9}, ValueError, "Unsupported scheme: Central"),
    ((4, 0.1), {"order": 5, "ancilla_target": [1]}, ValueError,
     "Central difference block-encoding of order 5 not implemented!"),
    ((4, 0.1), {"ancilla_target": [7]}, ValueError, "ancilla_target should contain exactly 2 qubits."),
    ((4, 0.1), {"ancilla_target": [9, 9]}, ValueError, "ancilla_target contains duplicated qubits."),
    ((4, 0.1), {"ancilla_target": [3, 4]}, ValueError, "target and ancilla_target should be disjoint."),
    ((4, 0.1), {"order": 0, "ancilla_target": [5]}, ValueError, "ancilla_target should contain exactly 0 qubits."),
])
def test_checks_in_order(factories, args, kwargs, error, message):
    with pytest.raises(error) as info:
        BDiff(*args, **kwargs)
    if message is not None:
        assert str(info.value) == message


def test_leaving_out_dx_is_a_binding_error():
    with pytest.raises(TypeError) as info:
        BDiff(4)
    assert str(info.value) == "BDiff.__init__() missing 1 required positional argument: 'dx'"


def test_factory_result_inconsistent_with_the_qubits(monkeypatch):
    monkeypatch.setattr(derivops, "first_order_derivative_block", lambda n, dx, b: ("D", 1.0, 1, n + 2))
    with pytest.raises(ValueError) as info:
        BDiff(3, 0.1)
    assert str(info.value) == "At index 0, len(target) + len(ancilla_target) should equal qubit_number."
    monkeypatch.setattr(derivops, "first_order_derivative_block", lambda n, dx, b: ("D", 1.0, 1))
    with pytest.raises(ValueError) as info:
        BDiff(3, 0.1)
    assert str(info.value) == "not enough values to unpack (expected 4, got 3)"


def test_validators_builder_and_their_results_go_through_the_instance():
    seen = []

    class Custom(BDiff):
        @staticmethod
        def __validate_n__(n):
            return 2

        @staticmethod
        def __validate_dx__(dx):
            return "spacing"

        @staticmethod
        def __normalize_boundary__(boundary):
            return "edge"

        def __build_central__(self, **kwargs):
            seen.append(kwargs)
            return "C", 3, 1, 3

    op = Custom(object(), object(), order="o", boundary="b")
    assert seen == [{"n": 2, "dx": "spacing", "order": "o", "boundary": "edge"}]
    assert (op.n, op.dx, op.boundary, op.order) == (2, "spacing", "edge", "o")
    assert op.target == [0, 1] and op.ancilla_target == [2] and type(op) is Custom


def test_static_validators_return_their_argument():
    n = 5
    assert BDiff.__validate_n__(n) is n and BDiff.__validate_n__(True) is True
    dx = np.float32(0.5)
    assert BDiff.__validate_dx__(dx) is dx
    assert [BDiff.__normalize_boundary__(b) for b in ("zero_dirichlet_bc", "Periodic", "NEUMANN")] == [
        "dirichlet", "periodic", "neumann"]


def test_algebra_of_builders_is_the_base_class():
    b = BDiff(2, 0.5, order=2)
    assert type(b + b) is BlockEncodingOperator and type(b.dagger()) is BlockEncodingOperator
    assert len((b + b).circuit_list) == 2
