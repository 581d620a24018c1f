import numpy as np
import pytest

from zelvane.backend.density_kernels import dmkern

run = dmkern.run_density_operations

DTYPES = [np.complex64, np.complex128]
C = 1 / np.sqrt(2)


def rx(t):
    c, s = np.cos(t / 2), np.sin(t / 2)
    return np.array([[c, -1j * s], [-1j * s, c]])


def ry(t):
    c, s = np.cos(t / 2), np.sin(t / 2)
    return np.array([[c, -s], [s, c]])


def u3(t, f, l):
    c, s = np.cos(t / 2), np.sin(t / 2)
    return np.array([[c, -np.exp(1j * l) * s], [np.exp(1j * f) * s, np.exp(1j * (f + l)) * c]])


def rxy(f, t):
    c, s = np.cos(t / 2), np.sin(t / 2)
    return np.array([[c, -1j * s * np.exp(-1j * f)], [-1j * s * np.exp(1j * f), c]])


H = np.array([[C, C], [C, -C]])
Y = np.array([[0, -1j], [1j, 0]])
SX = 0.5 * np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]])
SY = 0.5 * np.array([[1 + 1j, -1 - 1j], [1 + 1j, 1 + 1j]])

# Gates without a fast path, with matrices written independently of the kernels.
NAMED = [
    ("h", [], H, []),
    ("ch", [], H, [2]),
    ("mch", [], H, [2, 0]),
    ("y", [], Y, []),
    ("cy", [], Y, [0]),
    ("mcy", [], Y, [0, 2]),
    ("sqrtx", [], SX, []),
    ("sqrtx_dag", [], SX.conj().T, []),
    ("sqrty", [], SY, []),
    ("sqrty_dag", [], SY.conj().T, [2]),
    ("x2p", [], rx(np.pi / 2), []),
    ("x2m", [], rx(-np.pi / 2), []),
    ("y2p", [], ry(np.pi / 2), []),
    ("y2m", [], ry(-np.pi / 2), [0]),
    ("rx", [0.7], rx(0.7), []),
    ("crx", [-1.3], rx(-1.3), [0]),
    ("mcrx", [2.1], rx(2.1), [0, 2]),
    ("ry", [0.4], ry(0.4), []),
    ("cry", [3.0], ry(3.0), [2]),
    ("mcry", [-0.9], ry(-0.9), [2, 0]),
    ("u", [0.3, -1.1, 2.4], u3(0.3, -1.1, 2.4), []),
    ("u", [np.pi, 0, np.pi], np.array([[0, 1], [1, 0]]), []),
    ("rxy", [0.0, 1.2], rx(1.2), []),
    ("xyarb", [np.pi / 2, 1.2], ry(1.2), [0]),
    ("rxy", [0.8, -2.2], rxy(0.8, -2.2), []),
]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("gate_id, parameters, matrix, controls", NAMED, ids=[f"{c[0]}{c[1]}" for c in NAMED])
def test_named_gates_match_their_matrices(dm, rng, dtype, gate_id, parameters, matrix, controls):
    n = 3
    rho = dm.random_matrix(rng, 2**n, dtype)
    state = [0, 1][: len(controls)]
    expected = dm.unitary_reference(rho, n, [1], matrix, controls, state)
    run(rho, n, [dm.Gate(gate_id, [1], control=controls, control_state=state, parameter=parameters)])
    assert dm.close(rho, expected)


# (n, id, targets, controls, control_state): targets out of order, both sides of
# the 4096-element limit, high targets whose column groups are contiguous, and a
# fast-path identifier whose stored matrix wins.
STORED = [
    (1, "unitary", [0], [], []),
    (3, "unitary", [1], [2], [0]),
    (3, "x", [0], [], []),
    (3, "unitary", [2, 0], [], []),
    (3, "swap", [0, 2], [1], [0]),
    (3, "unitary", [0, 2, 1], [], []),
    (4, "unitary", [3, 1, 0], [2], [1]),
    (6, "unitary", [4, 1], [0, 5], [1, 0]),
    (7, "unitary", [6, 0], [3], [0]),
    (7, "unitary", [2], [5, 0], [0, 1]),
    (7, "unitary", [1, 5, 3], [], []),
    (7, "unitary", [6, 5], [], []),
    (7, "unitary", [5, 6], [4], [1]),
]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("n, gate_id, targets, controls, state", STORED, ids=[str(c) for c in STORED])
def test_stored_matrices_match_the_dense_reference(dm, rng, dtype, n, gate_id, targets, controls, state):
    rho = dm.random_matrix(rng, 2**n, dtype)
    # Not unitary on purpose: the kernels apply C rho C^dagger for any C.
    matrix = dm.random_matrix(rng, 2 ** len(targets)) / 2
    expected = dm.unitary_reference(rho, n, targets, matrix, controls, state)
    run(rho, n, [dm.Gate(gate_id, targets, control=controls, control_state=state, matrix=matrix)])
    assert dm.close(rho, expected)


def test_controlled_scaling_shows_which_side_matched(dm):
    rho = np.ones((4, 4), dtype=complex)
    run(rho, 2, [dm.Gate("unitary", [0], control=[1], matrix=2 * np.eye(2))])
    match = np.array([0, 0, 1, 1])
    assert np.array_equal(rho.real, 2.0 ** (match[:, None] + match[None, :]))


@pytest.mark.parametrize(
    "dtype, c, omega",
    [
        (np.complex64, np.float32(0.70710677), np.complex64(0.70710677 + 0.70710677j)),
        (np.complex128, 0.7071067811865475, 0.7071067811865476 + 0.7071067811865475j),
    ],
)
def test_gate_constants_are_those_of_the_state_precision(dm, dtype, c, omega):
    rho = np.diag([1, 0]).astype(dtype)
    run(rho, 1, [dm.Gate("h", [0])])
    assert np.all(rho == c * c)
    rho = np.ones((2, 2), dtype=dtype)
    run(rho, 1, [dm.Gate("t", [0])])
    assert rho[1, 0] == omega and rho[0, 1] == np.conj(omega)


_S, _K = np.sin(0.4), np.cos(0.4)

# A negated entry is the negation of a complex value: its zero part is -0 as
# well. Products are complex products: -i times s = +0 gives (+0, -0).
NEGATED_ENTRIES = {
    "y": ([], [[0, complex(-0.0, -1)], [1j, 0]]),
    "h": ([], [[C, C], [C, complex(-C, -0.0)]]),
    "y2p": ([], [[C, complex(-C, -0.0)], [C, C]]),
    "y2m": ([], [[C, C], [complex(-C, -0.0), C]]),
    "ry": ([0.8], [[_K, complex(-_S, -0.0)], [_S, _K]]),
    "rx": ([0.0], [[1, complex(0.0, -0.0)], [complex(0.0, -0.0), 1]]),
}


def _signed_zeros(dtype, n):
    """Parts drawn from -1, -0, +0 and 1: zero signs that a product may keep or lose."""
    rng = np.random.default_rng(5)
    rho = np.empty((2**n, 2**n), dtype=dtype)
    rho.real = rng.choice([-1.0, -0.0, 0.0, 1.0], rho.shape)
    rho.imag = rng.choice([-1.0, -0.0, 0.0, 1.0], rho.shape)
    return rho


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("gate_id", NEGATED_ENTRIES)
def test_negated_entries_keep_the_sign_of_their_zero_part(dm, dtype, gate_id):
    parameters, matrix = NEGATED_ENTRIES[gate_id]
    initial = _signed_zeros(dtype, 4)
    # One side alone meets the matrix where only a row or only a column matches.
    for controls, state in (([], []), ([2], [1]), ([0], [0])):
        named, stored = initial.copy(), initial.copy()
        run(named, 4, [dm.Gate(gate_id, [1], controls, state, parameters)])
        run(stored, 4, [dm.Gate("unitary", [1], controls, state, matrix=np.array(matrix))])
        assert named.tobytes() == stored.tobytes()


# (n, gate arguments, message), in the order the checks run.
INVALID = [
    (2, ("h", []), "density operation requires at least one target"),
    (2, ("h", [], [0], [1, 1]), "density operation requires at least one target"),
    (2, ("h", [0], [1], [1, 1]), "controls and control_state sizes must match"),
    (0, ("h", [0]), "invalid or duplicate target qubit"),
    (2, ("h", [1, 1]), "invalid or duplicate target qubit"),
    (2, ("h", [-1]), "invalid or duplicate target qubit"),
    (2, ("h", [2]), "invalid or duplicate target qubit"),
    (2, ("h", [0], [0]), "invalid, duplicate, or overlapping control qubit"),
    (3, ("h", [0], [1, 1]), "invalid, duplicate, or overlapping control qubit"),
    (4, ("h", [0], [5, 2], [1, 2]), "invalid, duplicate, or overlapping control qubit"),
    (4, ("h", [0], [2, 5], [2, 1]), "control_state must contain only 0 or 1"),
    (4, ("h", [0], [2], [-1]), "control_state must contain only 0 or 1"),
]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("n, arguments, message", INVALID, ids=[str(c[1]) for c in INVALID])
def test_qubit_checks(dm, rng, dtype, n, arguments, message):
    rho = dm.random_matrix(rng, 2**n, dtype)
    before = rho.copy()
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        run(rho, n, [dm.Gate(*arguments)])
    assert np.array_equal(rho, before)


nan, inf = float("nan"), float("inf")

# (targets, matrix, message) for stored matrices.
BAD_MATRICES = [
    ([0], np.eye(4), "merged unitary requires a 2x2 matrix"),
    ([0], np.zeros((0, 0)), "merged unitary requires a 2x2 matrix"),
    ([0, 1], np.eye(2), "unitary matrix size does not match targets"),
    ([0, 1], np.zeros((0, 0)), "unitary matrix size does not match targets"),
    ([0], np.array([[1, 0], [0, nan]]), "unitary matrix must contain only finite values"),
    ([0, 1], np.diag([1, 1, 1, 1j * inf]), "unitary matrix must contain only finite values"),
    ([1], np.array([[-inf, 0], [0, 1]]), "unitary matrix must contain only finite values"),
]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("targets, matrix, message", BAD_MATRICES)
def test_stored_matrix_checks(dm, rng, dtype, targets, matrix, message):
    rho = dm.random_matrix(rng, 4, dtype)
    before = rho.copy()
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        run(rho, 2, [dm.Gate("unitary", targets, matrix=matrix)])
    assert np.array_equal(rho, before)


# (gate arguments, message) for named gates on three qubits.
NAMED_ERRORS = [
    (("mcrx", [0], [1]), "invalid parameter count for density operation 'mcrx'"),
    (("CX", [0], [1]), "unsupported named density operation 'CX'"),
    (("Cx", [0]), "unsupported named density operation 'Cx'"),
    (("ct", [0], [1]), "unsupported named density operation 'ct'"),
    (("mct", [0], [1, 2]), "unsupported named density operation 'mct'"),
    (("i", [0]), "unsupported named density operation 'i'"),
    (("i", [0, 1]), "named density operation requires one target"),
    (("h", [0, 1]), "named density operation requires one target"),
    (("cx", [0, 1]), "named density operation requires one target"),
    (("rzz", [0, 1], [], None, [0.1]), "named density operation requires one target"),
    (("gphase", [0, 1], [2], None, [0.3]), "named density operation requires one target"),
    (("h", [0], [], None, [0.0]), "invalid parameter count for density operation 'h'"),
    (("rx", [0]), "invalid parameter count for density operation 'rx'"),
    (("rx", [0], [], None, [nan]), "density operation parameters must be finite"),
    (("cry", [0], [1], None, [-inf]), "density operation parameters must be finite"),
    (("rx", [0], [], None, [1.0, nan]), "invalid parameter count for density operation 'rx'"),
    (("u", [0], [], None, [1.0, 2.0]), "invalid parameter count for density operation 'u'"),
    (("u", [0], [], None, [1.0, 2.0, nan]), "density operation parameters must be finite"),
    (("xyarb", [0], [], None, [1.0]), "invalid parameter count for density operation 'xyarb'"),
    (("swap", [0], [], None, [1.0]), "invalid parameter count for density operation 'swap'"),
    (("swap", [0, 1, 2]), "swap requires exactly two targets"),
    (("nope", [0], [], None, [nan]), "unsupported named density operation 'nope'"),
]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("arguments, message", NAMED_ERRORS, ids=[str(c[0]) for c in NAMED_ERRORS])
def test_named_gate_errors(dm, rng, dtype, arguments, message):
    rho = dm.random_matrix(rng, 8, dtype)
    before = rho.copy()
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        run(rho, 3, [dm.Gate(*arguments)])
    assert np.array_equal(rho, before)
