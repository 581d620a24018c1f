"""Block-encoding circuits of the finite-difference operators and the
prepare circuit of a linear combination of unitaries.

Matrices are formed only when the circuits' gates are read.
"""

import numpy as np

from zelvane.core import Circuit

from ._stencils import norm_bound, stencil_matrix

__all__ = [
    "first_order_derivative_block",
    "second_order_derivative_block",
    "third_order_derivative_block",
    "fourth_order_derivative_block",
    "lcu_auxiliary",
]


def _psd_sqrt(m):
    w, v = np.linalg.eigh(m)
    return (v * np.sqrt(np.clip(w, 0, None))) @ v.conj().T


def dilation(b):
    """The unitary [[B, sqrt(I - BB^H)], [sqrt(I - B^H B), -B^H]] of a
    contraction B: its block with the last qubit in 0 is B."""
    eye = np.eye(b.shape[0])
    bh = b.conj().T
    return np.block([[b, _psd_sqrt(eye - b @ bh)], [_psd_sqrt(eye - bh @ b), -bh]])


def _divisor(order, dx):
    return {1: 2 * dx, 2: dx**2, 3: 2 * dx**3, 4: dx**4}[order]


def _derivative_block(order, n, dx, boundary):
    factor = norm_bound(order) / abs(_divisor(order, dx))

    def unitary():
        a = stencil_matrix(1 << n, order, boundary) / _divisor(order, dx)
        return dilation(a / factor)

    circuit = Circuit._leaf(n + 1, unitary, name=f"D{order}_{boundary}")
    return circuit, factor, 1, n + 1


def first_order_derivative_block(n, dx, boundary):
    """(circuit, factor, 1, n + 1): factor * <0|circuit|0> is the first-order
    central difference on 2**n points; the last qubit is the ancilla."""
    return _derivative_block(1, n, dx, boundary)


def second_order_derivative_block(n, dx, boundary):
    """The same for the second-order central difference."""
    return _derivative_block(2, n, dx, boundary)


def third_order_derivative_block(n, dx, boundary):
    """The same for the third-order central difference."""
    return _derivative_block(3, n, dx, boundary)


def fourth_order_derivative_block(n, dx, boundary):
    """The same for the fourth-order central difference."""
    return _derivative_block(4, n, dx, boundary)


def _with_first_column(v):
    """A unitary whose first column is the unit vector v (a Householder
    reflection, phased)."""
    dim = v.shape[0]
    phase = v[0] / abs(v[0]) if abs(v[0]) > 0 else 1.0
    u = np.zeros(dim, dtype=complex)
    u[0] = 1.0
    u -= np.conj(phase) * v
    norm = np.vdot(u, u).real
    reflection = np.eye(dim, dtype=complex)
    if norm > 1e-30:
        reflection -= 2.0 * np.outer(u, u.conj()) / norm
    return phase * reflection


def lcu_auxiliary(coefficients, transpose):
    """(m, prepare circuit, alpha) for the coefficients c_k: 2**m >= K,
    alpha = sum |c_k| and P|0> = sum_k sqrt(c_k / alpha)|k> (principal root,
    the first qubit the low bit); the circuit is P, or its transpose when
    `transpose` is true."""
    c = np.asarray(coefficients, dtype=np.complex128)
    count = c.shape[0]
    m = max(1, (count - 1).bit_length())
    alpha = float(np.sum(np.abs(c)))

    def unitary():
        v = np.zeros(1 << m, dtype=complex)
        v[:count] = np.sqrt(c / alpha)
        p = _with_first_column(v)
        return p.T if transpose else p

    return m, Circuit._leaf(m, unitary, name="LCUPrepareT" if transpose else "LCUPrepare"), alpha
