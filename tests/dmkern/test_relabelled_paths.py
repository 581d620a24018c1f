"""Low and high qubits take different kernel shapes: a low target shares one
pack between both columns of a block, or is walked an element at a time, or
gathered first; a high one is handled a pack of neighbouring columns at a
time, in place. Moving the same operation to other qubits must give the same
bits, moved accordingly, whatever the values (signed zeros, infinities, NaN,
subnormals, overflow)."""

import numpy as np
import pytest

from zelvane.backend.density_kernels import dmkern

N = 5
DTYPES = [np.complex64, np.complex128]
P = 0.3
I2, X, Y, Z = np.eye(2), np.array([[0, 1], [1, 0]]), np.array([[0, -1j], [1j, 0]]), np.diag([1.0, -1.0])
CHANNELS = {
    "bit_flip": [np.sqrt(1 - P) * I2, np.sqrt(P) * X],
    "phase_flip": [np.sqrt(1 - P) * I2, np.sqrt(P) * Z],
    "depolarizing": [np.sqrt(1 - 3 * P / 4) * I2] + [np.sqrt(P / 4) * m for m in (X, Y, Z)],
    "amplitude_damping": [np.diag([1, np.sqrt(1 - P)]), [[0, np.sqrt(P)], [0, 0]]],
    "phase_damping": [np.sqrt(1 - P) * I2, np.sqrt(P) * np.diag([1.0, 0]), np.sqrt(P) * np.diag([0, 1.0])],
}


def moved(rho, mapping):
    """rho with qubit q renamed mapping[q] (an exact permutation of elements)."""
    tensor = rho.reshape((2,) * (2 * N))
    axes = [0] * (2 * N)
    for q, to in enumerate(mapping):
        axes[N - 1 - to] = N - 1 - q
        axes[2 * N - 1 - to] = 2 * N - 1 - q
    return np.ascontiguousarray(tensor.transpose(axes).reshape(rho.shape))


def special_state(rng, dtype):
    dim = 2**N
    rho = rng.standard_normal((dim, dim)) + 1j * rng.standard_normal((dim, dim))
    specials = np.array([0.0, -0.0, np.inf, -np.inf, np.nan, 1e-40, -1e-310, 3e38, -3e38, 1e300])
    for part in (rho.real, rho.imag):
        spots = rng.integers(0, dim, size=(2, dim))
        part[spots[0], spots[1]] = rng.choice(specials, size=dim)
    with np.errstate(over="ignore"):
        return rho.astype(dtype)


def gate(id, target, control=(), state=(), parameter=None, matrix=None):
    return dict(id=id, target=tuple(target), control=tuple(control), control_state=tuple(state),
                parameter=parameter, has_stored_matrix=matrix is not None, stored_matrix=matrix)


def kraus(target, matrices, name=None):
    op = dict(operation_kind="kraus", target=tuple(target), kraus_matrices=np.array(matrices, dtype=complex))
    if name:
        op["channel_name"] = name
    return op


class Op:
    def __init__(self, attributes, mapping):
        self.__dict__.update(attributes)
        for field in ("target", "control"):
            if field in attributes:
                setattr(self, field, tuple(mapping[q] for q in attributes[field]))


def cases():
    rng = np.random.default_rng(5)

    def rand(d):
        return rng.standard_normal((d, d)) + 1j * rng.standard_normal((d, d))

    yield "one target", gate("unitary", [0], matrix=rand(2))
    yield "one target, controls", gate("unitary", [1], [0, 3], [1, 0], matrix=rand(2))
    yield "second qubit, control", gate("unitary", [1], [4], [0], matrix=rand(2))
    yield "controlled x", gate("cx", [0], [1], [1])
    yield "x", gate("x", [1])
    yield "controlled phase", gate("cp", [0], [2], [1], parameter=[0.7])
    for name, matrices in CHANNELS.items():
        yield name, kraus([0], matrices, name)
    yield "two targets", gate("unitary", [1, 0], matrix=rand(4))
    yield "two targets, control", gate("unitary", [0, 2], [1], [0], matrix=rand(4))
    yield "three targets", gate("unitary", [2, 0, 1], matrix=rand(8))
    yield "two-qubit map", kraus([0, 1], [rand(4) / 2, rand(4) / 2, rand(4) / 2])
    yield "one-qubit map", kraus([1], [rand(2) / 2, rand(2) / 2])


CASES = list(cases())
# From the lowest qubits (element at a time, gathered) to the highest (packs in place).
MAPPINGS = {"reversed": [4, 3, 2, 1, 0], "rotated": [3, 4, 0, 1, 2]}


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("mapping", MAPPINGS.values(), ids=MAPPINGS.keys())
@pytest.mark.parametrize("label, attributes", CASES, ids=[c[0] for c in CASES])
def test_moving_the_qubits_moves_the_bits(rng, dtype, mapping, label, attributes):
    rho = special_state(rng, dtype)
    low, high = rho.copy(), moved(rho, mapping)
    with np.errstate(all="ignore"):
        dmkern.run_density_operations(low, N, [Op(attributes, range(N))])
        dmkern.run_density_operations(high, N, [Op(attributes, mapping)])
    assert moved(low, mapping).tobytes() == high.tobytes()
