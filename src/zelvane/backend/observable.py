"""Observables as one 2×2 operator per qubit, and weighted terms of them.

An observable is either a mapping from qubit index to a local operator (a
2×2 array-like or one of the Pauli letters I, X, Y, Z) or a string of Pauli
letters whose letter j acts on ``qubits[j]`` (qubit j when no qubits are
given). Entry [i][j] of a local operator maps input value j of its qubit to
output value i.
"""

from collections.abc import Mapping
from numbers import Integral, Number

import numpy as np

__all__ = ["observable_to_local_operators", "parse_observable_term"]

_PAULI = {
    "I": np.eye(2, dtype=np.complex128),
    "X": np.array([[0, 1], [1, 0]], dtype=np.complex128),
    "Y": np.array([[0, -1j], [1j, 0]], dtype=np.complex128),
    "Z": np.array([[1, 0], [0, -1]], dtype=np.complex128),
}


def _operator(value):
    if isinstance(value, str):
        try:
            return _PAULI[value.upper()].copy()
        except KeyError:
            raise ValueError(f"Unknown Pauli letter {value!r}.") from None
    matrix = np.array(value, dtype=np.complex128)
    if matrix.shape != (2, 2):
        raise ValueError(f"A local operator must be 2x2, got shape {matrix.shape}.")
    return matrix


def _qubit(value):
    if isinstance(value, bool) or not isinstance(value, Integral):
        raise TypeError(f"Observable qubits must be integers, got {type(value).__name__}.")
    return int(value)


def observable_to_local_operators(observable, qubits=None, num_qubits=None):
    """A new dict {qubit: 2×2 complex128 array} for the observable.

    Qubit indices are not checked against ``num_qubits``: the caller knows
    the state and reports indices outside it.
    """
    if isinstance(observable, str):
        if qubits is None:
            qubits = range(len(observable))
        elif isinstance(qubits, Integral) and not isinstance(qubits, bool):
            qubits = (qubits,)
        qubits = [_qubit(q) for q in qubits]
        if len(qubits) != len(observable):
            raise ValueError(f"Pauli string of {len(observable)} letters given {len(qubits)} qubits.")
        operators = {}
        for letter, q in zip(observable, qubits):
            operator = _operator(letter)
            # A repeated qubit carries the product, the later letter on the left.
            operators[q] = operator @ operators[q] if q in operators else operator
        return operators
    if isinstance(observable, Mapping):
        if qubits is not None:
            raise ValueError("A mapping observable names its own qubits; qubits must be None.")
        return {_qubit(q): _operator(value) for q, value in observable.items()}
    raise TypeError(f"Unsupported observable of type {type(observable).__name__}.")


def parse_observable_term(term):
    """(coefficient, observable, qubits) of a term (coefficient, observable[, qubits])."""
    if not isinstance(term, tuple) or len(term) not in (2, 3):
        raise ValueError("An observable term must be a tuple (coefficient, observable[, qubits]).")
    coefficient, observable = term[0], term[1]
    if not isinstance(coefficient, Number):
        raise TypeError(f"A term coefficient must be a number, got {type(coefficient).__name__}.")
    return coefficient, observable, term[2] if len(term) == 3 else None
