import numpy as np
import pytest

from zelvane.backend.density_matrix.state import DensityMatrixState
from zelvane.backend.execution.validation import normalize_qubits, validate_probability_bitstring
from zelvane.backend.observable import observable_to_local_operators, parse_observable_term


@pytest.mark.parametrize("qubits, expected", [
    (None, (0, 1, 2)), (2, (2,)), ([2, 0], (2, 0)), (range(3), (0, 1, 2)), (np.array([1, 2]), (1, 2)),
    (np.int64(1), (1,)), ((), ()),
])
def test_normalize_qubits(qubits, expected):
    result = normalize_qubits(qubits, 3)
    assert result == expected and all(type(q) is int for q in result)


@pytest.mark.parametrize("qubits, error", [
    (True, TypeError), ([0, False], TypeError), ([1.0], TypeError), ("01", TypeError), (3, ValueError),
    ([-1], ValueError), ([0, 0], ValueError), (object(), TypeError),
])
def test_normalize_qubits_refusals(qubits, error):
    with pytest.raises(error):
        normalize_qubits(qubits, 3)


def test_validate_probability_bitstring():
    bits = "0110"
    assert validate_probability_bitstring(bits, (0, 1, 2, 3)) is bits
    for wrong in ("011", "0120", "01 0"):
        with pytest.raises(ValueError):
            validate_probability_bitstring(wrong, (0, 1, 2, 3))


def test_pauli_strings_and_mappings_become_local_operators():
    ops = observable_to_local_operators("XZ")
    assert list(ops) == [0, 1] and np.array_equal(ops[0], [[0, 1], [1, 0]]) and np.array_equal(ops[1], np.diag([1, -1]))
    ops = observable_to_local_operators("yi", qubits=[3, 1])
    assert list(ops) == [3, 1] and np.array_equal(ops[3], [[0, -1j], [1j, 0]]) and np.array_equal(ops[1], np.eye(2))
    # A repeated qubit carries the product, the later letter on the left.
    assert np.array_equal(observable_to_local_operators("XZ", qubits=[0, 0])[0], np.diag([1, -1]) @ [[0, 1], [1, 0]])
    source = {2: [[1, 2], [3, 4]], 0: "z"}
    ops = observable_to_local_operators(source, num_qubits=3)
    assert list(ops) == [2, 0] and ops[2].dtype == np.complex128 and ops is not source
    for bad, error in [("XQ", ValueError), ({0: np.eye(3)}, ValueError), (5, TypeError), ({0.5: "X"}, TypeError)]:
        with pytest.raises(error):
            observable_to_local_operators(bad)
    with pytest.raises(ValueError):
        observable_to_local_operators("XX", qubits=[0])


def test_parse_observable_term():
    assert parse_observable_term((0.5, "X")) == (0.5, "X", None)
    assert parse_observable_term((1j, {0: "Z"}, [1])) == (1j, {0: "Z"}, [1])
    for bad, error in [((1,), ValueError), ([1, "X"], ValueError), (("a", "X"), TypeError)]:
        with pytest.raises(error):
            parse_observable_term(bad)


def test_density_matrix_state():
    matrix = np.eye(4, dtype=np.complex64) / 4
    state = DensityMatrixState(matrix)
    assert state.to_numpy() is matrix and state.num_qubits == 2 and state.dtype == np.complex64
    assert repr(state) == "DensityMatrixState(num_qubits=2, dtype=complex64)"
    for bad, error in [(np.eye(2), TypeError), (np.eye(3, dtype=complex), ValueError),
                       (np.ones((2, 4), dtype=complex), ValueError), ([[1]], TypeError)]:
        with pytest.raises(error):
            DensityMatrixState(bad)
