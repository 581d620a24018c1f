"""The platform stand-ins the operators build on: the circuit class and the
Trotter factories."""

import numpy as np
import pytest

from helpers.circuits import embed, unitary_of
from zelvane.core import Circuit
from zelvane.library.equation.differential_operator.trotter_circuits import fnElement, fnMatrix


def leaf(n, matrix, counter=None):
    def make():
        if counter is not None:
            counter.append(1)
        return np.asarray(matrix, dtype=complex)

    return Circuit._leaf(n, make)


X = [[0, 1], [1, 0]]
S = [[1, 0], [0, 1j]]


def test_controlled_placements_run_as_their_dense_embedding():
    rng = np.random.default_rng(3)
    q, _ = np.linalg.qr(rng.normal(size=(4, 4)) + 1j * rng.normal(size=(4, 4)))
    inner = Circuit(2, name="inner")
    inner.append(leaf(2, q), [1, 0])
    outer = Circuit(4)
    outer.append(inner, (3, 1), control=[0, 2], control_state="01")
    outer.append(leaf(1, S), range(2, 3))
    expected = embed(S, [2], 4) @ embed(embed(q, [1, 0], 2), [3, 1], 4, control=[0, 2], control_state="01")
    np.testing.assert_allclose(unitary_of(outer), expected, atol=1e-12)
    np.testing.assert_allclose(unitary_of(outer.dagger()), expected.conj().T, atol=1e-12)


def test_operations_are_listed_without_forming_matrices():
    counter = []
    circuit = Circuit(2)
    circuit.append(leaf(1, X, counter), [1])
    assert len(circuit.data().data()) == 1 and counter == []
    assert len(Circuit(3).data().data()) == 0
    gates = circuit.gate_sequence.data()
    assert counter == [1] and gates[0].id == "block" and gates[0].block_gate_sequence[0].id == "unitary"


@pytest.mark.parametrize("sub, qubits, kwargs, error", [
    ("x", [0], {}, TypeError),
    (leaf(1, X), [0, 1], {}, ValueError),
    (leaf(1, X), [3], {}, ValueError),
    (leaf(1, X), [True], {}, TypeError),
    (leaf(1, X), 0, {}, TypeError),
    (leaf(1, X), [0], {"control": [0]}, ValueError),
    (leaf(1, X), [0], {"control": [1], "control_state": "2"}, ValueError),
    (leaf(1, X), [0], {"control": [1], "control_state": "10"}, ValueError),
    (leaf(1, X), [0], {"control": [1], "control_state": [1]}, ValueError),
    (leaf(1, X), [0], {"control_state": "1"}, ValueError),
])
def test_append_checks_everything_before_recording(sub, qubits, kwargs, error):
    circuit = Circuit(3)
    with pytest.raises(error):
        circuit.append(sub, qubits, **kwargs)
    assert circuit.data().data() == []


@pytest.mark.parametrize("make, expected", [
    (lambda: fnElement(2, -1, sign="+", row=0, scale=2), {(0, 3): 2, (3, 0): 2}),
    (lambda: fnElement(2, 1, sign="-", row=-1, scale=0.5), {(3, 1): 0.5, (1, 3): -0.5}),
    (lambda: fnElement(2, -2, row=None, scale=-1), {(2, 2): -1}),
    (lambda: fnMatrix(2, 3), {(0, 1): -2, (0, 2): 1, (1, 0): 2, (1, 2): -2, (1, 3): 1, (2, 0): -1, (2, 1): 2,
                              (2, 3): -2, (3, 1): -1, (3, 2): 2}),
])
def test_factory_generators(make, expected):
    e = np.zeros((4, 4))
    for (r, c), v in expected.items():
        e[r, c] = v
    factory = make()
    assert np.array_equal(factory.generator(), e)
    assert factory.symmetric == np.array_equal(e, e.T)
    assert factory(0.3).get_num_qubits() == 2


def test_factory_of_a_large_grid_forms_nothing_until_read():
    circuit = fnMatrix(40, 2)(0.1)
    assert circuit.get_num_qubits() == 40 and len(circuit.data().data()) == 1
