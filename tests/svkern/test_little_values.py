"""Amplitudes produced by the little-endian gate functions."""

import math

import numpy as np
import pytest

from helpers.exact_arith import cadd, cmul, precision_math
from zelvane.backend.cgates import svkern

DTYPES = [np.complex64, np.complex128]
TOL = {np.complex64: 2e-6, np.complex128: 1e-13}

S2 = 1 / math.sqrt(2)
THETA = 0.7
U_ANGLES = (0.3, 1.1, -0.4)


def rotation(axis, t):
    c, s = math.cos(t / 2), math.sin(t / 2)
    return {
        "x": [[c, -1j * s], [-1j * s, c]],
        "y": [[c, -s], [s, c]],
        "z": [[complex(c, -s), 0], [0, complex(c, s)]],
    }[axis]


def u_matrix(theta, phi, lam):
    c, s = math.cos(theta / 2), math.sin(theta / 2)
    return [[c, -np.exp(1j * lam) * s], [np.exp(1j * phi) * s, np.exp(1j * (phi + lam)) * c]]


# name, extra positional arguments after the target, 2x2 matrix
ONE_TARGET = [
    ("x_little", (), [[0, 1], [1, 0]]),
    ("y_little", (), [[0, -1j], [1j, 0]]),
    ("z_little", (), [[1, 0], [0, -1]]),
    ("h_little", (), [[S2, S2], [S2, -S2]]),
    ("s_little", (), [[1, 0], [0, 1j]]),
    ("sdag_little", (), [[1, 0], [0, -1j]]),
    ("sqrtx_little", (), [[0.5 + 0.5j, 0.5 - 0.5j], [0.5 - 0.5j, 0.5 + 0.5j]]),
    ("sqrtxdag_little", (), [[0.5 - 0.5j, 0.5 + 0.5j], [0.5 + 0.5j, 0.5 - 0.5j]]),
    ("sqrty_little", (), [[0.5 + 0.5j, -0.5 - 0.5j], [0.5 + 0.5j, 0.5 + 0.5j]]),
    ("sqrtydag_little", (), [[0.5 - 0.5j, 0.5 - 0.5j], [-0.5 + 0.5j, 0.5 - 0.5j]]),
    ("phase_little", (THETA,), [[1, 0], [0, np.exp(1j * THETA)]]),
    ("rx_little", (THETA,), rotation("x", THETA)),
    ("ry_little", (THETA,), rotation("y", THETA)),
    ("rz_little", (THETA,), rotation("z", THETA)),
    ("u_little", (list(U_ANGLES),), u_matrix(*U_ANGLES)),
]

# control indices, control values
CONTROLS = [([], []), ([3], [0]), ([1, 3], [1, 0])]


def dense_operator(n, targets, local, controls=(), values=()):
    """The full 2**n operator of `local` on `targets` (bit m of a local index is
    the m-th listed target), identity where the controls do not match."""
    local = np.asarray(local, dtype=np.complex128)
    op = np.zeros((2**n, 2**n), dtype=np.complex128)
    for col in range(2**n):
        if any(((col >> c) & 1) != v for c, v in zip(controls, values)):
            op[col, col] = 1
            continue
        rest = col & ~sum(1 << t for t in targets)
        j = sum(((col >> t) & 1) << m for m, t in enumerate(targets))
        for r in range(len(local)):
            row = rest | sum(((r >> m) & 1) << t for m, t in enumerate(targets))
            op[row, col] = local[r, j]
    return op


def random_state(n, dtype, seed=7):
    rng = np.random.default_rng(seed)
    return (rng.normal(size=2**n) + 1j * rng.normal(size=2**n)).astype(dtype)


def random_unitary(dim, seed=3):
    rng = np.random.default_rng(seed)
    q, _ = np.linalg.qr(rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim)))
    return q


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("controls", CONTROLS)
@pytest.mark.parametrize("target", [0, 2])
@pytest.mark.parametrize("name, extra, local", ONE_TARGET, ids=[g[0] for g in ONE_TARGET])
def test_one_target_gates_match_dense_reference(name, extra, local, target, controls, dtype):
    n = 4
    state = random_state(n, dtype)
    expected = dense_operator(n, [target], local, *controls) @ state.astype(np.complex128)
    result = getattr(svkern, name)(n, state, controls[0], controls[1], target, *extra)
    assert result is state
    np.testing.assert_allclose(state, expected, rtol=0, atol=TOL[dtype])


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize(
    "targets, controls",
    [([0], ([], [])), ([2, 0], ([1], [0])), ([3, 0, 2], ([1], [1])), ([1, 3], ([0, 2], [1, 0]))],
)
def test_unitary_matches_dense_reference_with_targets_in_any_order(targets, controls, dtype):
    n = 4
    matrix = random_unitary(2 ** len(targets))
    state = random_state(n, dtype)
    expected = dense_operator(n, targets, matrix, *controls) @ state.astype(np.complex128)
    assert svkern.unitary_little(n, state, controls[0], controls[1], targets, matrix) is state
    np.testing.assert_allclose(state, expected, rtol=0, atol=4 * TOL[dtype])


SWAP = [[1, 0, 0, 0], [0, 0, 1, 0], [0, 1, 0, 0], [0, 0, 0, 1]]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize(
    "targets, controls", [([0, 1], ([], [])), ([3, 1], ([], [])), ([2, 0], ([1, 3], [0, 1]))]
)
def test_swap_matches_dense_reference(targets, controls, dtype):
    n = 4
    state = random_state(n, dtype)
    expected = dense_operator(n, targets, SWAP, *controls) @ state
    assert svkern.swap_little(n, state, controls[0], controls[1], targets) is state
    assert state.tobytes() == expected.astype(dtype).tobytes()


def test_swap_target_order_does_not_matter_and_moves_only_the_odd_pair():
    a = np.arange(4, dtype=np.complex128)
    b = a.copy()
    svkern.swap_little(2, a, [], [], [0, 1])
    svkern.swap_little(2, b, [], [], [1, 0])
    assert a.tolist() == b.tolist() == [0, 2, 1, 3]


def bits(array):
    return array.view(np.uint32 if array.dtype == np.complex64 else np.uint64).copy()


QUIET_NAN_PAYLOAD = {np.complex64: 0x7FC01234, np.complex128: 0x7FF8000000001234}


def nan_with_payload(dtype):
    real = np.dtype(dtype).type(0).real.dtype
    word = np.uint32 if real == np.float32 else np.uint64
    return np.array([QUIET_NAN_PAYLOAD[dtype]], dtype=word).view(real)[0]


@pytest.mark.parametrize("dtype", DTYPES)
def test_x_and_swap_move_bits_without_arithmetic(dtype):
    state = np.zeros(8, dtype=dtype)
    state.real[1] = nan_with_payload(dtype)
    state.imag[1] = -0.0
    state[5] = complex(-0.0, 3.5)
    before = bits(state)
    svkern.x_little(3, state, [], [], 2)
    after = bits(state).reshape(8, 2)
    assert after[5].tolist() == before.reshape(8, 2)[1].tolist()
    assert after[1].tolist() == before.reshape(8, 2)[5].tolist()
    svkern.swap_little(3, state, [], [], [0, 2])  # exchanges indices 1 and 4, and 3 and 6
    after = bits(state).reshape(8, 2)
    assert after[4].tolist() == before.reshape(8, 2)[5].tolist()
    assert after[5].tolist() == before.reshape(8, 2)[1].tolist()


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize(
    "name, extra",
    [("z_little", ()), ("s_little", ()), ("sdag_little", ()), ("phase_little", (0.25,))],
)
def test_diagonal_gates_leave_lower_amplitude_untouched(name, extra, dtype):
    # a0 holds a NaN payload and a negative zero: any arithmetic on it would show.
    state = np.zeros(2, dtype=dtype)
    state.real[0] = nan_with_payload(dtype)
    state.imag[0] = -0.0
    state[1] = complex(1.5, -2.0)
    lower = bits(state)[:2].tolist()
    getattr(svkern, name)(1, state, [], [], 0, *extra)
    assert bits(state)[:2].tolist() == lower


@pytest.mark.parametrize("dtype", DTYPES)
def test_z_flips_sign_bits_of_zero_parts(dtype):
    state = np.array([0, complex(0.0, -0.0), 0, complex(-0.0, 2.0)], dtype=dtype)
    svkern.z_little(2, state, [], [], 0)
    assert np.signbit(state.real[1]) and not np.signbit(state.imag[1])
    assert not np.signbit(state.real[3]) and state.imag[3] == -2.0


@pytest.mark.parametrize(
    "dtype, word", [(np.complex64, 0x3F3504F3), (np.complex128, 0x3FE6A09E667F3BCD)]
)
def test_h_constant_is_one_over_root_two_rounded_to_the_precision(dtype, word):
    state = np.array([1, 0], dtype=dtype)
    svkern.h_little(1, state, [], [], 0)
    assert bits(state).tolist() == [word, 0, word, 0]


@pytest.mark.parametrize("dtype", DTYPES)
def test_unmatched_pairs_keep_their_bits(dtype):
    # control qubit 1 must be 0: pairs with qubit 1 set hold NaN payloads and stay as they are
    state = random_state(3, dtype)
    state.real[[2, 3, 6, 7]] = nan_with_payload(dtype)
    before = bits(state).reshape(8, 2)
    svkern.h_little(3, state, [1], [0], 0)
    after = bits(state).reshape(8, 2)
    assert after[[2, 3, 6, 7]].tolist() == before[[2, 3, 6, 7]].tolist()
    assert not np.array_equal(after[[0, 1, 4, 5]], before[[0, 1, 4, 5]])


def expected_pair(name, angles, a0, a1, dtype):
    f, sin, cos = precision_math(dtype)
    zero = f(0)
    if name == "phase_little":
        (lam,) = angles
        return a0, cmul((cos(lam), sin(lam)), a1)
    half = f(angles[0]) * f(0.5)
    c, s = cos(half), sin(half)
    if name == "rx_little":
        m = ((c, zero), (zero, -s))
        return cadd(cmul(m[0], a0), cmul(m[1], a1)), cadd(cmul(m[1], a0), cmul(m[0], a1))
    if name == "ry_little":
        cc, ss = (c, zero), (s, zero)
        return cadd(cmul(cc, a0), cmul(ss, a1), -1), cadd(cmul(ss, a0), cmul(cc, a1))
    if name == "rz_little":
        return cmul((c, sin(-half)), a0), cmul((c, s), a1)
    phi, lam = f(angles[1]), f(angles[2])
    cp, sp, cl, sl = cos(phi), sin(phi), cos(lam), sin(lam)
    m00, m01 = (c, zero), (-s * cl, -s * sl)
    m10, m11 = (s * cp, s * sp), ((cp * cl - sp * sl) * c, (sp * cl + cp * sl) * c)
    return cadd(cmul(m00, a0), cmul(m01, a1)), cadd(cmul(m10, a0), cmul(m11, a1))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize(
    "name, angles",
    [
        ("phase_little", (1000.1,)),
        ("rx_little", (2.3,)),
        ("ry_little", (-1000.1,)),
        ("rz_little", (0.9,)),
        ("u_little", (1.3, 1000.1, -2.2)),
    ],
)
def test_angle_gates_are_bit_exact(name, angles, dtype):
    f, _, _ = precision_math(dtype)
    state = np.array([complex(0.6, -0.3), complex(-0.2, 0.7)], dtype=dtype)
    a0 = (f(state[0].real), f(state[0].imag))
    a1 = (f(state[1].real), f(state[1].imag))
    args = (list(angles),) if name == "u_little" else angles
    getattr(svkern, name)(1, state, [], [], 0, *args)
    new0, new1 = expected_pair(name, angles, a0, a1, dtype)
    expected = np.array([complex(*new0), complex(*new1)], dtype=dtype)
    assert bits(state).tolist() == bits(expected).tolist()


def test_unitary_matrix_viewing_the_state_is_read_before_it_changes():
    state = np.array([0.5, 1.5, -1.0, 2.0], dtype=np.complex128)
    matrix_copy = state.reshape(2, 2).copy()
    expected = dense_operator(2, [1], matrix_copy) @ state
    svkern.unitary_little(2, state, [], [], [1], state.reshape(2, 2))
    np.testing.assert_allclose(state, expected, rtol=0, atol=1e-15)


@pytest.mark.parametrize("matrix", [np.array([[0, 1], [1, 0]]), np.array([[0.0, 1.0], [1.0, 0.0]])])
def test_unitary_casts_real_matrices_to_the_state_precision(matrix):
    state = random_state(2, np.complex64)
    expected = state.copy()
    svkern.x_little(2, expected, [], [], 1)
    svkern.unitary_little(2, state, [], [], [1], matrix)
    assert state.tolist() == expected.tolist()


def test_unitary_identity_leaves_amplitudes_unchanged():
    state = random_state(3, np.complex128)
    expected = state.copy()
    svkern.unitary_little(3, state, [0], [1], [2, 1], np.eye(4))
    assert state.tolist() == expected.tolist()


SPECIAL = [0.0, -0.0, 1.5, -2.25, np.inf, -np.inf, np.nan, 3e38, -1e-40]


def special_state(n, dtype, seed=2):
    rng = np.random.default_rng(seed)
    state = np.empty(2**n, dtype=dtype)
    state.real, state.imag = rng.choice(SPECIAL, 2**n), rng.choice(SPECIAL, 2**n)
    return state


def same_bits_or_both_nan(a, b):
    a, b = a.view(a.real.dtype), b.view(b.real.dtype)
    nan = np.isnan(a)
    return np.array_equal(nan, np.isnan(b)) and a[~nan].tobytes() == b[~nan].tobytes()


# target, control indices, control values: a low target takes its pairs from
# neighbouring amplitudes, a low control from runs with gaps between them
VECTOR_LAYOUTS = [
    (0, [4], [0]),
    (1, [4], [0]),
    (3, [4], [0]),
    (2, [0], [1]),
    (3, [1], [0]),
    (0, [1, 5], [1, 0]),
]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("target, controls, values", VECTOR_LAYOUTS)
@pytest.mark.parametrize("name, extra, local", ONE_TARGET, ids=[g[0] for g in ONE_TARGET])
def test_vector_loops_give_the_bits_of_the_scalar_loop_on_special_values(
    name, extra, local, target, controls, values, dtype
):
    # A state of one pair runs the scalar loop; larger ones take pairs a
    # vector at a time. Both must give the same amplitudes, infinities and
    # NaNs included.
    n = 6
    gate = getattr(svkern, name)
    state = special_state(n, dtype)
    expected = state.copy()
    step = 1 << target
    with np.errstate(all="ignore"):
        for i in range(2**n):
            if not (i & step) and all((i >> c) & 1 == v for c, v in zip(controls, values)):
                pair = np.array([state[i], state[i + step]])
                gate(1, pair, [], [], 0, *extra)
                expected[i], expected[i + step] = pair
        gate(n, state, controls, values, target, *extra)
    assert same_bits_or_both_nan(state, expected)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize(
    "targets, controls, values",
    [([3, 4], [], []), ([2, 0], [1], [0]), ([1], [5], [1]), ([5, 2, 3], [], [])],
)
def test_unitary_on_many_groups_gives_the_bits_of_one_group_alone(targets, controls, values, dtype):
    # A state of one group takes the group path; larger ones take several
    # groups a vector at a time. Finite amplitudes show the order of each sum,
    # a few special ones the NaN handling; zero parts in the matrix show signs
    # of zeros.
    n, k = 6, len(targets)
    matrix = random_unitary(2**k).astype(dtype)
    matrix.real[0, 1], matrix.imag[1, 0] = -0.0, 0.0
    state = random_state(n, dtype, seed=5)
    special = special_state(n, dtype, seed=5)
    state[::9] = special[::9]
    expected = state.copy()
    fixed = sum(1 << t for t in targets)
    with np.errstate(all="ignore"):
        for base in range(2**n):
            if base & fixed or any((base >> c) & 1 != v for c, v in zip(controls, values)):
                continue
            group = [base | sum(((j >> m) & 1) << t for m, t in enumerate(targets)) for j in range(2**k)]
            local = state[group].copy()
            svkern.unitary_little(k, local, [], [], list(range(k)), matrix)
            expected[group] = local
        svkern.unitary_little(n, state, controls, values, targets, matrix)
    assert same_bits_or_both_nan(state, expected)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize(
    "name, angles",
    [("rx_little", (2.3,)), ("ry_little", (-1000.1,)), ("rz_little", (0.9,)), ("u_little", (1.3, 1000.1, -2.2))],
)
def test_angle_gates_on_special_values(name, angles, dtype):
    # Where a new amplitude is not NaN in both parts, the plain complex
    # product is the standard one, so the emulation applies.
    f, _, _ = precision_math(dtype)
    state = special_state(6, dtype, seed=4)
    pairs = [(state[i], state[i + 1]) for i in range(0, len(state), 2)]
    args = (list(angles),) if name == "u_little" else angles
    with np.errstate(all="ignore"):
        getattr(svkern, name)(6, state, [], [], 0, *args)
        for k, (a0, a1) in enumerate(pairs):
            new = expected_pair(name, angles, (f(a0.real), f(a0.imag)), (f(a1.real), f(a1.imag)), dtype)
            for j, (re, im) in enumerate(new):
                if math.isnan(re) and math.isnan(im):
                    continue
                got = state[2 * k + j : 2 * k + j + 1]
                assert same_bits_or_both_nan(got, np.array([complex(re, im)], dtype=dtype)), (k, j)


def exchange_qubits(state, n, high, low):
    """The state with qubits `high` and `low` (high > low) exchanged, as a new array."""
    view = state.reshape(2 ** (n - high - 1), 2, 2 ** (high - low - 1), 2, 2**low)
    return view.transpose(0, 3, 2, 1, 4).reshape(-1)


# Gates of every kind of rule that computes the same serially and threaded:
# moves only, sums and products (h), a dense matrix, a diagonal, the upper
# amplitude alone.
LOW_TARGET_GATES = [g for g in ONE_TARGET if g[0] in ("x_little", "h_little", "u_little", "rz_little", "s_little")]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("controls, values", [([], []), ([3], [1])])
@pytest.mark.parametrize("target", [0, 1])
@pytest.mark.parametrize("name, extra, local", LOW_TARGET_GATES, ids=[g[0] for g in LOW_TARGET_GATES])
def test_low_targets_give_the_bits_of_the_scalar_loop_serially_and_threaded(
    name, extra, local, target, controls, values, dtype
):
    # On qubits 0 and 1 a vector holds both amplitudes of its pairs. Finite
    # amplitudes with signed zeros, infinities and NaNs among them must come
    # out as the one-pair (scalar) loop gives them; a state large enough for
    # a team must come out threaded as it does serially, NaNs included.
    gate = getattr(svkern, name)
    step = 1 << target
    with np.errstate(all="ignore"):
        n = 10
        state = random_state(n, dtype, seed=11)
        state[::3] = special_state(n, dtype, seed=11)[::3]
        expected = state.copy()
        for i in range(2**n):
            if not (i & step) and all((i >> c) & 1 == v for c, v in zip(controls, values)):
                pair = np.array([state[i], state[i + step]])
                gate(1, pair, [], [], 0, *extra)
                expected[i], expected[i + step] = pair
        gate(n, state, controls, values, target, *extra, False)
        assert same_bits_or_both_nan(state, expected)

        n = 19  # 4 MiB of complex64: a team of several threads
        serial = random_state(n, dtype, seed=12)
        serial[::5] = special_state(n, dtype, seed=12)[::5]
        threaded = serial.copy()
        gate(n, serial, controls, values, target, *extra, False)
        gate(n, threaded, controls, values, target, *extra, True)
    assert serial.tobytes() == threaded.tobytes()


# name, extra, dtype, n, far target, controls, values. Partners 2**28 bytes or
# more apart (complex128 from qubit 24 on, complex64 from 25 on) are taken
# several vectors at a time; a control on qubit 0 makes runs of one. Between the lowest and the
# next fixed position there is room for whole groups.
FAR_PAIRS = [
    ("x_little", (), np.complex128, 25, 24, [], []),
    ("h_little", (), np.complex128, 25, 24, [5], [1]),
    ("x_little", (), np.complex128, 25, 24, [0], [1]),
    ("rx_little", (0.7,), np.complex64, 26, 25, [], []),
    ("u_little", ([0.3, 1.1, -0.4],), np.complex64, 26, 25, [0, 9], [0, 1]),
]


@pytest.mark.parametrize("runopenmp", [False, True])
@pytest.mark.parametrize("name, extra, dtype, n, target, controls, values", FAR_PAIRS, ids=lambda v: str(v))
def test_far_pairs_give_the_bits_of_near_pairs(name, extra, dtype, n, target, controls, values, runopenmp):
    # The same pairs with the target exchanged for qubit 2 lie 4 amplitudes
    # apart and take the loops checked against the scalar loop above; special
    # values in every sixteenth amplitude send some groups to the exact redo.
    gate = getattr(svkern, name)
    near = 2
    rng = np.random.default_rng(9)
    state = rng.standard_normal(2 ** (n + 1)).view(np.complex128).astype(dtype)
    state[::16] = special_state(n - 4, dtype)
    exchanged = exchange_qubits(state, n, target, near)
    with np.errstate(all="ignore"):
        gate(n, state, controls, values, target, *extra, runopenmp)
        gate(n, exchanged, controls, values, near, *extra, runopenmp)
    assert same_bits_or_both_nan(state, exchange_qubits(exchanged, n, target, near))


# dtype, n, targets, controls, values; every target from 24 (complex128) or
# 25 (complex64) on is far and is exchanged with a low qubit of its own. Swap
# is checked with one far qubit and qubit 6, runs long enough for its blocks.
FAR_UNITARY = [
    (np.complex128, 25, [24], [], []),
    (np.complex128, 25, [6, 24], [0], [1]),
    (np.complex64, 26, [25, 24, 1], [], []),
]


@pytest.mark.parametrize("runopenmp", [False, True])
@pytest.mark.parametrize("dtype, n, targets, controls, values", FAR_UNITARY, ids=lambda v: str(v))
def test_far_unitary_and_swap_give_the_bits_of_near_ones(dtype, n, targets, controls, values, runopenmp):
    # As above for the dense matrix; swap moves bits only, so its far result
    # is the exchange itself.
    rng = np.random.default_rng(4)
    state = rng.standard_normal(2 ** (n + 1)).view(np.complex128).astype(dtype)
    state[::16] = special_state(n - 4, dtype, seed=6)
    far = [t for t in targets if (1 << t) * np.dtype(dtype).itemsize >= 2**28]
    free = iter(q for q in range(n) if q not in targets and q not in controls)
    near_of = {t: next(free) for t in far}

    def exchanged(s):
        for t, q in near_of.items():
            s = exchange_qubits(s, n, t, q)
        return s

    dim = 2 ** len(targets)
    matrix = (rng.standard_normal((dim, dim)) + 1j * rng.standard_normal((dim, dim))).astype(dtype)
    near_state = exchanged(state)
    near_targets = [near_of.get(t, t) for t in targets]
    with np.errstate(all="ignore"):
        svkern.unitary_little(n, state, controls, values, targets, matrix, runopenmp)
        svkern.unitary_little(n, near_state, controls, values, near_targets, matrix, runopenmp)
    assert same_bits_or_both_nan(state, exchanged(near_state))

    high = max(far)
    before = state.copy()
    svkern.swap_little(n, state, [], [], [high, 6], runopenmp)
    assert state.tobytes() == exchange_qubits(before, n, high, 6).tobytes()
