"""Central-difference stencils on a grid of points 0 .. size - 1, and the
matrices they make with each treatment of the two ends, formed directly from
the stencil: a point outside the grid is dropped (Dirichlet), wrapped around
(periodic) or mirrored about the end point (Neumann: point -m stands for m,
size - 1 + m for size - 1 - m)."""

import numpy as np

# Coefficient of point i + k in row i, by order.
STENCILS = {
    0: {0: 1},
    1: {-1: -1, 1: 1},
    2: {-1: 1, 0: -2, 1: 1},
    3: {-2: -1, -1: 2, 1: -2, 2: 1},
    4: {-2: 1, -1: -4, 0: 6, 1: -4, 2: 1},
}


def _column(i, k, size, boundary):
    j = i + k
    if 0 <= j < size:
        return j
    if boundary == "periodic":
        return j % size
    if boundary == "neumann":
        return -j if j < 0 else 2 * (size - 1) - j
    return None


def stencil_matrix(size, order, boundary="dirichlet"):
    """The unscaled difference matrix as a dense float64 array."""
    matrix = np.zeros((size, size))
    for i in range(size):
        for k, c in STENCILS[order].items():
            j = _column(i, k, size, boundary)
            if j is not None:
                matrix[i, j] += c
    return matrix


def norm_bound(order):
    """A bound on the 2-norm of every unscaled stencil matrix of `order`: no
    row holds more than the stencil's absolute sum, and no column (with the
    mirrored points of Neumann ends) more than twice it."""
    return 2 * sum(abs(c) for c in STENCILS[order].values())


def exponential(generator, angle):
    """exp(-i * angle * H) for Hermitian H, by its eigen-decomposition."""
    w, v = np.linalg.eigh(generator)
    return (v * np.exp(-1j * angle * w)) @ v.conj().T
