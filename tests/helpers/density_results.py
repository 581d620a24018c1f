"""States and references shared by the result-object tests."""

import numpy as np
from zelvane.backend.density_matrix.result import DensityMatrixResult
from zelvane.backend.density_matrix.state import DensityMatrixState

DTYPES = (np.complex64, np.complex128)


def random_rho(n, dtype=np.complex128, seed=0, scale=1.0):
    """A random full-rank density matrix on n qubits with trace `scale`."""
    rng = np.random.default_rng(seed)
    dim = 1 << n
    a = rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim))
    rho = a @ a.conj().T
    return (scale * rho / np.trace(rho).real).astype(dtype)


def basis_projector(n, index, dtype=np.complex128):
    rho = np.zeros((1 << n, 1 << n), dtype=dtype)
    rho[index, index] = 1
    return rho


def with_diagonal(values, dtype=np.complex128):
    """A matrix whose diagonal holds exactly `values` (off-diagonal zero)."""
    rho = np.zeros((len(values), len(values)), dtype=dtype)
    rho[np.arange(len(values)), np.arange(len(values))] = values
    return rho


def result_of(matrix, **kwargs):
    return DensityMatrixResult(DensityMatrixState(matrix), **kwargs)


class CountingState(DensityMatrixState):
    """A state that counts how often the result reads it."""

    def __init__(self, matrix):
        super().__init__(matrix)
        self.calls = {"to_numpy": 0, "num_qubits": 0, "dtype": 0}

    def to_numpy(self):
        self.calls["to_numpy"] += 1
        return super().to_numpy()

    @property
    def num_qubits(self):
        self.calls["num_qubits"] += 1
        return super().num_qubits

    @property
    def dtype(self):
        self.calls["dtype"] += 1
        return super().dtype


class FreeState(DensityMatrixState):
    """A state answering whatever it was given, unchecked."""

    def __init__(self, matrix, num_qubits=None, dtype=None):
        self._free_matrix = matrix
        self._free_n = num_qubits
        self._free_dtype = dtype

    def to_numpy(self):
        return self._free_matrix

    @property
    def num_qubits(self):
        return self._free_n

    @property
    def dtype(self):
        return self._free_dtype
