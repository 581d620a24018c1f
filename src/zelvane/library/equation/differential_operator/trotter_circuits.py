"""Circuit factories of the Trotter form of the finite-difference operators.

Each factory stands for a real matrix E on the 2**n grid points of n qubits
and maps an angle a to a circuit of n qubits: exp(-i a E) when E is
symmetric, exp(a E) when E is antisymmetric. The matrix is formed only when
the circuit's gates are read.
"""

import numpy as np

from zelvane.core import Circuit

from ._stencils import exponential, stencil_matrix

__all__ = ["fnMatrix", "fnElement"]


class _Factory:
    def __init__(self, n, make_generator, symmetric, label):
        self.n = n
        self._make_generator = make_generator
        self.symmetric = symmetric
        self._label = label

    def generator(self):
        """The matrix E as a dense float64 array."""
        return self._make_generator()

    def __call__(self, angle):
        make, symmetric = self._make_generator, self.symmetric

        def unitary():
            e = make()
            return exponential(e, angle) if symmetric else exponential(1j * e, angle)

        return Circuit._leaf(self.n, unitary, name=self._label)

    def __repr__(self):
        return f"<{self._label} factory on {self.n} qubits>"


def fnMatrix(n, k):
    """Factory of the interior central-difference stencil of order k (0 to 4),
    without its spacing factor; points outside the grid are dropped."""
    if k not in (0, 1, 2, 3, 4):
        raise ValueError(f"no stencil of order {k}")
    return _Factory(n, lambda: stencil_matrix(1 << n, k), k % 2 == 0, f"fnMatrix({k})")


def fnElement(n, col, sign=None, row=None, scale=1):
    """Factory of one correction: scale * (E(row, col) + E(col, row)) for sign
    "+", scale * (E(row, col) - E(col, row)) for sign "-", and scale *
    E(col, col) with neither sign nor row; E(a, b) has a single 1 at row a,
    column b, and negative indices count back from the last point."""
    if sign not in (None, "+", "-") or (sign is None) != (row is None):
        raise ValueError(f"unsupported element: sign={sign!r}, row={row!r}")
    size = 1 << n

    def make():
        e = np.zeros((size, size))
        if sign is None:
            e[col, col] = scale
        else:
            e[row, col] += scale
            e[col, row] += scale if sign == "+" else -scale
        return e

    return _Factory(n, make, sign != "-", f"fnElement({col}, {sign}, {row}, {scale})")
