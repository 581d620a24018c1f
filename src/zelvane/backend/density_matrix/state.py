"""The dense density-matrix state that simulations produce and results query."""

import numpy as np

__all__ = ["DensityMatrixState"]


class DensityMatrixState:
    """A square complex64 or complex128 density matrix over ``num_qubits`` qubits.

    Qubit q is bit q of a row or column index. ``to_numpy()`` hands out the
    held array itself; callers read it and must not write to it.
    """

    def __init__(self, matrix):
        if not isinstance(matrix, np.ndarray):
            raise TypeError("A density matrix must be a NumPy array.")
        if matrix.dtype not in (np.complex64, np.complex128):
            raise TypeError(f"A density matrix must be complex64 or complex128, got {matrix.dtype}.")
        rows = matrix.shape[0] if matrix.ndim == 2 else 0
        if matrix.ndim != 2 or matrix.shape[1] != rows or rows < 1 or rows & (rows - 1):
            raise ValueError(f"A density matrix must be square with a power-of-two size, got shape {matrix.shape}.")
        self._matrix = matrix
        self._num_qubits = rows.bit_length() - 1

    @property
    def num_qubits(self):
        return self._num_qubits

    @property
    def dtype(self):
        return self._matrix.dtype

    def to_numpy(self):
        return self._matrix

    def __repr__(self):
        return f"{type(self).__name__}(num_qubits={self._num_qubits}, dtype={self._matrix.dtype})"
