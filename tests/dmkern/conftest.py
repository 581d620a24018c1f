"""Stand-in operation objects and a dense NumPy reference for the density kernels."""

import types

import numpy as np
import pytest


class Gate:
    """Any object with the gate attributes is accepted; this is the smallest one."""

    def __init__(self, id, target, control=(), control_state=None, parameter=None, matrix=None):
        self.id = id
        self.target = tuple(target)
        self.control = tuple(control)
        self.control_state = tuple([1] * len(self.control) if control_state is None else control_state)
        self.parameter = None if parameter is None else tuple(parameter)
        self.name = id.upper()
        self.has_stored_matrix = matrix is not None
        self.stored_matrix = matrix


class Kraus:
    def __init__(self, target, matrices, channel_name=None):
        self.operation_kind = "kraus"
        self.target = tuple(target)
        self.kraus_matrices = matrices
        if channel_name is not None:
            self.channel_name = channel_name


def full_operator(n, targets, matrix, controls=(), control_state=None):
    """The 2**n operator of a local matrix (bit m of a local index = targets[m]) with controls."""
    matrix = np.asarray(matrix, dtype=complex)
    control_state = [1] * len(controls) if control_state is None else control_state
    dim = 2**n
    op = np.zeros((dim, dim), dtype=complex)
    for x in range(dim):
        if any(((x >> c) & 1) != s for c, s in zip(controls, control_state)):
            op[x, x] = 1
            continue
        j = sum(((x >> t) & 1) << m for m, t in enumerate(targets))
        rest = x & ~sum(1 << t for t in targets)
        for i in range(len(matrix)):
            row = rest | sum(((i >> m) & 1) << t for m, t in enumerate(targets))
            op[row, x] = matrix[i, j]
    return op


def unitary_reference(rho, n, targets, matrix, controls=(), control_state=None):
    c = full_operator(n, targets, matrix, controls, control_state)
    return c @ rho.astype(complex) @ c.conj().T


def kraus_reference(rho, n, targets, matrices):
    out = np.zeros(rho.shape, dtype=complex)
    for k in matrices:
        full = full_operator(n, targets, k)
        out += full @ rho.astype(complex) @ full.conj().T
    return out


def random_matrix(rng, dim, dtype=np.complex128):
    """A general complex matrix: no symmetry that could hide a transposed or conjugated term."""
    return (rng.standard_normal((dim, dim)) + 1j * rng.standard_normal((dim, dim))).astype(dtype)


def random_unitary(rng, k):
    q, r = np.linalg.qr(random_matrix(rng, 2**k))
    return q * (np.diag(r) / np.abs(np.diag(r)))


TOLERANCE = {np.complex64: dict(rtol=2e-5, atol=2e-5), np.complex128: dict(rtol=1e-12, atol=1e-12)}


def close(actual, expected):
    return np.allclose(actual, expected, **TOLERANCE[actual.dtype.type])


@pytest.fixture
def dm():
    return types.SimpleNamespace(
        Gate=Gate,
        Kraus=Kraus,
        full_operator=full_operator,
        unitary_reference=unitary_reference,
        kraus_reference=kraus_reference,
        random_matrix=random_matrix,
        random_unitary=random_unitary,
        close=close,
    )


@pytest.fixture
def rng():
    return np.random.default_rng(20261217)
