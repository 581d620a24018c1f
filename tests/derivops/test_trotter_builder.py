"""TDiff: the central difference in Trotter form. The terms, weighted by
their angles, add up to CDiff's matrix (H1 its symmetric half, H2 its
antisymmetric half), and the circuits run as products of exponentials."""

import numpy as np
import pytest
import scipy.linalg

from helpers.circuits import embed, unitary_of
from zelvane.library.equation.differential_operator import derivops
from zelvane.library.equation.differential_operator.derivops import CDiff, TDiff, TrotterOperator

CASES = [(0, "dirichlet")] + [(order, boundary) for order in (1, 2, 3, 4)
                              for boundary in ("dirichlet", "periodic", "neumann")]


def weighted_sum(factories, angles, size):
    total = np.zeros((size, size))
    for f, theta in zip(factories, angles):
        if f is not None:
            total += theta * f.generator()
    return total


@pytest.mark.parametrize("n", [3, 4])
@pytest.mark.parametrize("order, boundary", CASES)
def test_terms_add_up_to_the_central_difference_matrix(n, order, boundary):
    op = TDiff(n, 0.3, order=order, boundary=boundary)
    assert len(op.H1_list) == len(op.H2_list) == len(op.theta_list) == len(op.target_list)
    a = CDiff(2**n, 0.3, order=order, boundary=boundary).matrix.toarray()
    h1 = weighted_sum(op.H1_list, op.theta_list, 2**n)
    h2 = weighted_sum(op.H2_list, op.theta_list, 2**n)
    np.testing.assert_allclose(h1, (a + a.T) / 2, atol=1e-9)
    np.testing.assert_allclose(h2, (a - a.T) / 2, atol=1e-9)
    for f in op.H1_list:
        assert f is None or f.symmetric
    for f in op.H2_list:
        assert f is None or not f.symmetric


def test_sums_keep_each_factory_with_its_angle_and_target():
    a = TDiff(3, 0.5, order=3, boundary="neumann", target=[0, 1, 2])
    b = TDiff(3, 0.25, order=4, boundary="periodic", target=[3, 4, 5])
    for op in (a + b, b - a, 2 * (a + b.dagger())):
        for part in (op.H1_list, op.H2_list):
            for f, theta, target in zip(part, op.theta_list, op.target_list):
                if f is None:
                    continue
                from_a = any(f is g for g in a.H1_list + a.H2_list)
                assert target is (a.target_list[0] if from_a else b.target_list[0])
                assert abs(theta) in (abs(2 * a.theta_list[0]), abs(a.theta_list[0]), abs(b.theta_list[0]),
                                      abs(2 * b.theta_list[0]))


def ordered_product(factories, angles, param, symmetric, size=8):
    u = np.eye(size, dtype=complex)
    for f, theta in zip(factories, angles):
        if f is None:
            continue
        e = f.generator()
        step = scipy.linalg.expm(-1j * param * theta * e) if symmetric else scipy.linalg.expm(param * theta * e)
        u = step @ u
    return u


@pytest.mark.parametrize("order, boundary", [(2, "neumann"), (3, "periodic"), (4, "neumann"), (1, "neumann")])
def test_circuits_run_as_ordered_products_of_exponentials(order, boundary):
    op = TDiff(3, 0.9, order=order, boundary=boundary)
    for builder, part, symmetric in zip(op.data(), (op.H1_list, op.H2_list), (True, False)):
        circuit = builder(0.01)
        if all(f is None for f in part):
            assert circuit is None
            continue
        np.testing.assert_allclose(unitary_of(circuit), ordered_product(part, op.theta_list, 0.01, symmetric),
                                   atol=1e-10)


def test_circuit_on_other_qubits():
    op = TDiff(2, 0.5, order=1, boundary="periodic", target=[3, 0])
    circuit = op.data()[1](0.2)
    assert circuit.get_num_qubits() == 4
    local = np.eye(4)
    for f, theta in zip(op.H2_list, op.theta_list):
        local = scipy.linalg.expm(0.2 * theta * f.generator()) @ local
    np.testing.assert_allclose(unitary_of(circuit), embed(local, [3, 0], 4), atol=1e-10)


def record(monkeypatch):
    calls = []

    def fn_matrix(*args, **kwargs):
        calls.append(("fnMatrix", args, list(kwargs.items())))
        return f"M{len(calls)}"

    def fn_element(*args, **kwargs):
        calls.append(("fnElement", args, list(kwargs.items())))
        return f"E{len(calls)}"

    monkeypatch.setattr(derivops, "fnMatrix", fn_matrix)
    monkeypatch.setattr(derivops, "fnElement", fn_element)
    return calls


def test_factory_calls_of_one_branch(monkeypatch):
    calls = record(monkeypatch)
    op = TDiff(5, 2.0, order=3, boundary="neumann")
    assert calls[0] == ("fnMatrix", (5, 3), [])
    assert calls[1:6] == [
        ("fnElement", (5, 1), [("sign", "+"), ("row", 0), ("scale", 1)]),
        ("fnElement", (5, 1), [("sign", "-"), ("row", 0), ("scale", 1)]),
        ("fnElement", (5, 2), [("sign", "+"), ("row", 0), ("scale", -0.5)]),
        ("fnElement", (5, 2), [("sign", "-"), ("row", 0), ("scale", -0.5)]),
        ("fnElement", (5, 1), [("row", None), ("scale", -1)]),
    ]
    assert [type(kw[-1][1]) for _, _, kw in calls[1:]] == [int, int, float, float, int, int, int, float, float, int]
    assert op.H1_list == [None, "E2", "E4", "E6", "E7", "E9", "E11"]
    assert op.H2_list == ["M1", "E3", "E5", "E8", "E10", None, None]
    assert op.theta_list == [0.5 / 2.0**3] * 7 and all(t is op.target_list[0] for t in op.target_list)


@pytest.mark.parametrize("order, boundary, lengths", [
    (1, "dirichlet", 1), (1, "periodic", 2), (1, "neumann", 3), (2, "periodic", 2), (2, "neumann", 3),
    (3, "periodic", 4), (4, "periodic", 4), (3, "neumann", 7), (4, "neumann", 7), (0, "anything", 1),
])
def test_factory_lists_line_up(order, boundary, lengths):
    op = TDiff(3, 0.1, order=order, boundary=boundary)
    assert [len(x) for x in (op.H1_list, op.H2_list, op.theta_list, op.target_list)] == [lengths] * 4


def test_defaults_and_edge_values(monkeypatch):
    op = TDiff(3, 0.1)
    assert op.H1_list == [None] and op.H2_list[0].symmetric is False
    assert op.theta_list == [5.0] and op.target_list == [range(3)]
    zero = TDiff(3, 7, order=0, boundary=None)
    assert zero.theta_list == [1] and type(zero.theta_list[0]) is int and zero.H2_list == [None]
    calls = record(monkeypatch)
    TDiff(3, 0.5, order=2.0)
    assert calls == [("fnMatrix", (3, 2), [])] and type(calls[0][1][1]) is int
    targets = [4, 5, 6]
    wide = TDiff(3, 0.5, order=2, boundary="Dirichlet", target=targets)
    assert all(t is targets for t in wide.target_list)
    assert type(wide + wide) is TrotterOperator


def test_builds_through_the_instance_and_leaves_it_alone():
    class Custom(TDiff):
        def __build_central__(self, n, dx, order=1, boundary="dirichlet"):
            return ["a", "b"], ["c", "d"], (n, dx, order, boundary)

    op = Custom(2, 0.5, 4, "central", "x")
    assert op.H1_list == ["a", "b"] and op.theta_list == [(2, 0.5, 4, "x")] * 2
    plain = TDiff(3, 0.1)
    before = {k: list(v) for k, v in vars(plain).items()}
    h1, h2, theta = plain.__build_central__(3, 0.5, order=2, boundary="periodic")
    assert theta == 4.0 and len(h1) == len(h2) == 2
    assert {k: list(v) for k, v in vars(plain).items()} == before


@pytest.mark.parametrize("args, kwargs, error, message, factories_made", [
    ((3, 0.1), {"scheme": "Central"}, ValueError, "Unsupported scheme: Central", 0),
    ((2.5, 0.1), {"scheme": "Central"}, TypeError, None, 0),
    ((3, 0.1), {"order": 5}, ValueError, "Central difference of order 5 not implemented!", 0),
    ((3, 0.1), {"order": "1"}, ValueError, "Central difference of order 1 not implemented!", 0),
    ((3, 0.1), {"boundary": "Periodic"}, ValueError,
     "Unsupported boundary for first order central method: Periodic!", 1),
    ((3, 0.1), {"order": 4, "boundary": "neumann "}, ValueError,
     "Unsupported boundary for fourth order central method: neumann !", 1),
    ((3, 0.1), {"order": 3, "boundary": None}, AttributeError, None, 1),
    ((3, 0), {"order": 2}, ZeroDivisionError, None, 0),
])
def test_errors_in_order(monkeypatch, args, kwargs, error, message, factories_made):
    calls = record(monkeypatch)
    with pytest.raises(error) as info:
        TDiff(*args, **kwargs)
    if message is not None:
        assert str(info.value) == message
    assert len(calls) == factories_made


def test_negative_spacing_signs_the_angle():
    assert TDiff(3, -0.5, order=3).theta_list == [0.5 / (-0.5) ** 3]
