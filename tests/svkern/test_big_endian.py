"""Big-endian complex64 gate functions (qubit q is bit n-1-q) and `test`,
the little-endian controlled swap."""

import json
import math
import os
import re
import subprocess
import sys

import numpy as np
import pytest

from helpers.exact_arith import cadd, cmul, precision_math
from zelvane.backend.cgates import svkern

ROOT_HALF = np.float32(0.70710677)


def gate_matrix(name, parameter=None):
    """The 2x2 matrix of a one-target gate, in double precision from the
    single-precision angles the functions work with."""
    if name in ("phase", "rx", "ry", "rz"):
        angle = float(np.float32(parameter))
        c, s = math.cos(angle / 2), math.sin(angle / 2)
    return {
        "h": lambda: np.array([[1, 1], [1, -1]]) / math.sqrt(2),
        "x": lambda: np.array([[0, 1], [1, 0]]),
        "y": lambda: np.array([[0, -1j], [1j, 0]]),
        "z": lambda: np.diag([1, -1]),
        "s": lambda: np.diag([1, 1j]),
        "sdag": lambda: np.diag([1, -1j]),
        "phase": lambda: np.diag([1, np.exp(1j * angle)]),
        "rx": lambda: np.array([[c, -1j * s], [-1j * s, c]]),
        "ry": lambda: np.array([[c, -s], [s, c]]),
        "rz": lambda: np.diag([np.exp(-0.5j * angle), np.exp(0.5j * angle)]),
        "u": lambda: u_matrix(*(float(np.float32(p)) for p in parameter)),
    }[name]().astype(np.complex128)


def u_matrix(theta, phi, lam):
    c, s = math.cos(theta / 2), math.sin(theta / 2)
    return np.array(
        [[c, -np.exp(1j * lam) * s], [np.exp(1j * phi) * s, np.exp(1j * (phi + lam)) * c]]
    )


SWAP_MATRIX = np.eye(4)[[0, 2, 1, 3]].astype(np.complex128)


def reference(state, n, matrix, targets, controls=(), values=(), big_endian=True):
    """Applies `matrix` to `targets` where the controls hold their values, on a
    double-precision copy of `state`; with big_endian the tensor axis of qubit
    q is q, otherwise n-1-q."""

    def axis(q):
        return q if big_endian else n - 1 - q

    psi = state.astype(np.complex128).reshape((2,) * n)
    selection = [slice(None)] * n
    for control, value in zip(controls, values):
        selection[axis(control)] = value
    kept = [a for a in range(n) if not isinstance(selection[a], int)]
    target_axes = [kept.index(axis(t)) for t in targets]
    block = psi[tuple(selection)]
    moved = np.moveaxis(block, target_axes, range(len(targets)))
    result = (matrix @ moved.reshape(matrix.shape[0], -1)).reshape(moved.shape)
    block[...] = np.moveaxis(result, range(len(targets)), target_axes)
    return psi.reshape(-1)


def random_state(n, seed=7):
    rng = np.random.default_rng(seed)
    state = rng.normal(size=2**n) + 1j * rng.normal(size=2**n)
    return (state / np.linalg.norm(state)).astype(np.complex64)


def call(name, n, state, controls, values, target, parameter=None, **kwargs):
    function = getattr(svkern, name)
    if parameter is None:
        return function(n, state, controls, values, target, **kwargs)
    return function(n, state, controls, values, target, parameter, **kwargs)


def test_registered_at_their_places_in_the_module():
    names = [name for name in vars(svkern) if not name.startswith("_")]
    start = names.index("swap_little")
    assert names[start:] == [
        "swap_little", "test", "openmp_enabled", "max_threads",
        "h", "x", "y", "s", "sdag", "z", "phase", "rx", "ry", "rz", "u", "swap",
    ]


ONE_TARGET = [
    ("h", None),
    ("x", None),
    ("y", None),
    ("z", None),
    ("s", None),
    ("sdag", None),
    ("phase", 0.7),
    ("rx", 1.3),
    ("ry", -2.1),
    ("rz", 0.1),
    ("u", (1.1, -0.4, 2.5)),
    ("u", (math.pi / 2, 0.0, math.pi)),
]

# (n, target, controls, required values)
LAYOUTS = [
    (1, 0, [], []),
    (3, 0, [], []),
    (3, 2, [0], [0]),
    (4, 1, [3, 0], [1, 0]),
    (4, 3, [0, 1, 2], [1, 1, 1]),
]


@pytest.mark.parametrize("layout", LAYOUTS, ids=str)
@pytest.mark.parametrize("name, parameter", ONE_TARGET, ids=lambda v: str(v))
def test_one_target_gates_match_dense_reference(name, parameter, layout):
    n, target, controls, values = layout
    state = random_state(n)
    expected = reference(state, n, gate_matrix(name, parameter), [target], controls, values)
    result = call(name, n, state, controls, values, target, parameter)
    assert result is state
    np.testing.assert_allclose(state, expected, rtol=0, atol=2e-6)


@pytest.mark.parametrize(
    "n, targets, controls, values",
    [(2, [0, 1], [], []), (3, [2, 0], [], []), (4, [1, 3], [0], [0]), (4, [3, 0], [2, 1], [1, 0])],
)
def test_swap_big_endian_and_test_little_endian_match_reference(n, targets, controls, values):
    for name, big_endian in (("swap", True), ("test", False)):
        state = random_state(n)
        expected = reference(state, n, SWAP_MATRIX, targets, controls, values, big_endian)
        result = getattr(svkern, name)(n, state, controls, values, targets, True)
        assert result is state
        np.testing.assert_array_equal(state, expected.astype(np.complex64))


@pytest.mark.parametrize(
    "target, controls, values, order",
    [
        (0, [], [], [2, 3, 0, 1]),
        (1, [], [], [1, 0, 3, 2]),
        (1, [0], [1], [0, 1, 3, 2]),
        (1, [0], [0], [1, 0, 2, 3]),
        (0, [1], [1], [0, 3, 2, 1]),
    ],
)
def test_x_numbers_qubits_from_the_most_significant_bit(target, controls, values, order):
    state = np.arange(4, dtype=np.complex64)
    svkern.x(2, state, controls, values, target)
    np.testing.assert_array_equal(state.real, order)


def test_control_required_to_be_zero_leaves_other_half_untouched():
    state = np.arange(8, dtype=np.complex64)
    svkern.x(3, state, [0], [0], 2)
    np.testing.assert_array_equal(state.real, [1, 0, 3, 2, 4, 5, 6, 7])


def test_swap_and_test_number_the_same_targets_differently():
    state = np.arange(8, dtype=np.complex64)
    svkern.test(3, state, [], [], [0, 1], False)
    np.testing.assert_array_equal(state.real, [0, 2, 1, 3, 4, 6, 5, 7])
    state = np.arange(8, dtype=np.complex64)
    svkern.swap(3, state, [], [], [0, 1])
    np.testing.assert_array_equal(state.real, [0, 1, 4, 5, 2, 3, 6, 7])


def bits_of(array):
    return np.ascontiguousarray(array).view(np.uint32)


def test_hadamard_gives_the_single_precision_root_half():
    state = np.array([1, 0], dtype=np.complex64)
    svkern.h(1, state, [], [], 0)
    np.testing.assert_array_equal(bits_of(state), bits_of(np.array([ROOT_HALF, ROOT_HALF], np.complex64)))


def test_moves_and_sign_flips_are_bit_exact():
    nan = np.frombuffer(np.uint32(0x7FC01234).tobytes(), np.float32)[0]
    state = np.array([complex(nan, 0.0), complex(0.0, -0.0)], np.complex64)
    before = bits_of(state).copy()
    svkern.z(1, state, [], [], 0)
    # a0 keeps its NaN payload untouched; a1 has both zero signs flipped
    np.testing.assert_array_equal(bits_of(state)[:2], before[:2])
    np.testing.assert_array_equal(bits_of(state)[2:], [0x80000000, 0x00000000])
    svkern.x(1, state, [], [], 0)
    np.testing.assert_array_equal(bits_of(state), [0x80000000, 0x00000000, 0x7FC01234, 0])


@pytest.mark.parametrize("name, parameter", [("z", None), ("s", None), ("sdag", None), ("phase", 1.0)])
def test_diagonal_gates_never_touch_target_bit_zero(name, parameter):
    state = np.full(4, complex(np.nan, np.inf), np.complex64)
    state[[1, 3]] = 1 + 2j
    before = bits_of(state).copy()
    call(name, 2, state, [], [], 1, parameter)
    np.testing.assert_array_equal(bits_of(state)[[0, 1, 4, 5]], before[[0, 1, 4, 5]])


@pytest.mark.parametrize(
    "name, state, expected",
    [
        ("h", [complex(np.inf, np.inf), 0], [complex(np.inf, np.inf)] * 2),
        ("s", [0, complex(np.inf, np.inf)], [0, complex(-np.inf, np.inf)]),
    ],
)
def test_infinite_amplitudes_stay_infinite(name, state, expected):
    state = np.array(state, np.complex64)
    getattr(svkern, name)(1, state, [], [], 0)
    np.testing.assert_array_equal(state, np.array(expected, np.complex64))


@pytest.mark.parametrize(
    "name, parameter", [("rx", 0.0), ("ry", 0.0), ("rz", 0.0), ("u", (0.0, 0.0, 0.0))]
)
def test_zero_angles_leave_the_state_bit_for_bit(name, parameter):
    state = random_state(3)
    before = state.copy()
    call(name, 3, state, [1], [1], 2, parameter)
    np.testing.assert_array_equal(bits_of(state), bits_of(before))


def expected_big_pair(name, parameter, a0, a1):
    """The new pair as the big-endian rules form it in single precision."""
    f, sin, cos = precision_math(np.complex64)
    zero = f(0)
    if name == "phase":
        lam = f(parameter)
        return a0, cmul((cos(lam), sin(lam)), a1)
    beta = f(0.5) * f(parameter[0] if name == "u" else parameter)
    c, s = cos(beta), sin(beta)
    if name == "rx":
        return cadd(cmul((c, zero), a0), cmul((zero, -s), a1)), cadd(cmul((zero, -s), a0), cmul((c, zero), a1))
    if name == "ry":
        return cadd(cmul((c, zero), a0), cmul((s, zero), a1), -1), cadd(cmul((s, zero), a0), cmul((c, zero), a1))
    if name == "rz":
        return cmul((c, sin(-beta)), a0), cmul((c, s), a1)
    # u: the last entry from the sine and cosine of the single-precision sum
    phi, lam = f(parameter[1]), f(parameter[2])
    total = phi + lam
    m01, m10 = (s * cos(lam), s * sin(lam)), (s * cos(phi), s * sin(phi))
    m11 = (c * cos(total), c * sin(total))
    return cadd(cmul((c, zero), a0), cmul(m01, a1), -1), cadd(cmul(m10, a0), cmul(m11, a1))


@pytest.mark.parametrize("target", [0, 3])
@pytest.mark.parametrize(
    "name, parameter",
    [("phase", 1000.1), ("rx", 2.3), ("ry", -1000.1), ("rz", 0.1), ("u", (1.3, 1000.1, -2.2))],
)
def test_angle_gates_are_bit_exact_in_single_precision(name, parameter, target):
    n = 4
    state = random_state(n)
    parts = [(np.float32(a.real), np.float32(a.imag)) for a in state]
    call(name, n, state, [], [], target, parameter)
    step = 1 << (n - 1 - target)
    expected = state.copy()
    for i in range(2**n):
        if not i & step:
            new0, new1 = expected_big_pair(name, parameter, parts[i], parts[i + step])
            expected[i], expected[i + step] = complex(*new0), complex(*new1)
    np.testing.assert_array_equal(bits_of(state), bits_of(expected))


def test_contiguous_complex64_array_is_changed_in_place():
    base = np.array([1, 0], np.complex64)
    assert svkern.h(1, base, [], [], 0) is base
    np.testing.assert_array_equal(base, [ROOT_HALF, ROOT_HALF])


class Tagged(np.ndarray):
    pass


def test_array_subclass_is_worked_on_through_a_plain_view():
    state = np.array([1, 0], np.complex64).view(Tagged)
    result = svkern.x(1, state, [], [], 0)
    assert type(result) is np.ndarray and np.shares_memory(result, state)
    np.testing.assert_array_equal(state, [0, 1])


@pytest.mark.parametrize(
    "make",
    [
        lambda: [1, 0],
        lambda: np.array([1, 0], np.float32),
        lambda: np.array([1, 9, 0, 9], np.complex64)[::2],
    ],
    ids=["list", "float32", "strided complex64"],
)
def test_other_inputs_are_converted_into_a_new_array(make):
    given = make()
    snapshot = np.array(given, copy=True)
    result = svkern.h(1, given, [], [], 0)
    assert result is not given and result.dtype == np.complex64
    np.testing.assert_array_equal(result, [ROOT_HALF, ROOT_HALF])
    np.testing.assert_array_equal(np.asarray(given), snapshot)


@pytest.mark.parametrize("dtype", [np.complex128, np.float64])
def test_arrays_that_do_not_cast_safely_are_refused(dtype):
    state = np.array([1, 0], dtype)
    with pytest.raises(TypeError):
        svkern.h(1, state, [], [], 0)
    np.testing.assert_array_equal(state, [1, 0])


@pytest.mark.parametrize(
    "call_with",
    [
        lambda s: svkern.u(1, s, [], [], 0, (0.1, 0.2)),
        lambda s: svkern.u(1, s, [], [], 0, (0.1, 0.2, 0.3, 0.4)),
        lambda s: svkern.u(1, s, [], [], 0, parameters=(0.1, 0.2, 0.3)),
        lambda s: svkern.test(1, s, [], [], [0, 1]),
        lambda s: svkern.rx(1, s, [], [], 0, "0.5"),
        lambda s: svkern.x(1, s, [], [], 0.0),
    ],
    ids=["u two", "u four", "u keyword parameters", "test without runopenmp", "angle str", "float target"],
)
def test_arguments_that_do_not_match_raise_type_error(call_with):
    state = np.array([1, 0], np.complex64)
    with pytest.raises(TypeError):
        call_with(state)
    np.testing.assert_array_equal(state, [1, 0])


def read_only(state):
    state.flags.writeable = False
    return state


def misaligned(length):
    return np.frombuffer(bytearray(8 * length + 1), np.complex64, count=length, offset=1)


@pytest.mark.parametrize(
    "n, state, controls, values, target, message",
    [
        (2, np.zeros((2, 2), np.complex64), [], [], 0, "state must be 1D"),
        (1, read_only(np.zeros(2, np.complex64)), [], [], 0, "state must be writable"),
        (1, misaligned(2), [], [], 0, "state must be aligned"),
        (0, np.zeros(1, np.complex64), [], [], 0, "n must be in range [1, 62]"),
        (63, np.zeros(2, np.complex64), [], [], 0, "n must be in range [1, 62]"),
        (2, np.zeros(3, np.complex64), [], [], 0, "state size must be equal to 2**n"),
        (2, np.zeros(4, np.complex64), [1], [], 0, "control_indices and control_sequence must have the same length"),
        (2, np.zeros(4, np.complex64), [], [], 2, "target_index out of range"),
        (2, np.zeros(4, np.complex64), [1], [2], 0, "control_sequence must contain only 0 or 1"),
        (2, np.zeros(4, np.complex64), [1], [-1], 0, "control_sequence must contain only 0 or 1"),
        (3, np.zeros(8, np.complex64), [1, 1], [1, 1], 0, "duplicate control index"),
        (3, np.zeros(8, np.complex64), [0], [1], 0, "target_index cannot also be a control index"),
    ],
)
@pytest.mark.parametrize("name, parameter", [("x", None), ("rz", 0.5), ("u", (0.1, 0.2, 0.3))])
def test_one_target_rule_violations(name, parameter, n, state, controls, values, target, message):
    before = state.copy()
    with pytest.raises(RuntimeError, match=f"^{re.escape(message)}$"):
        call(name, n, state, controls, values, target, parameter)
    np.testing.assert_array_equal(state, before)


@pytest.mark.parametrize(
    "n, controls, targets, message",
    [
        (3, [], [1], "SWAP requires exactly two target indices"),
        (3, [], [1, 1], "SWAP target indices must be distinct"),
        (3, [5, 5], [0, 1], "SWAP control indices must be distinct"),
        (1, [], [0, 1], "target_index out of range"),
        (3, [2], [0, 2], "target_index cannot also be a control index"),
    ],
)
@pytest.mark.parametrize("name", ["swap", "test"])
def test_two_target_rule_violations(name, n, controls, targets, message):
    state = random_state(n)
    before = state.copy()
    with pytest.raises(RuntimeError, match=f"^{re.escape(message)}$"):
        getattr(svkern, name)(n, state, controls, [1] * len(controls), targets, True)
    np.testing.assert_array_equal(state, before)


# Runs every gate serially and with threads on the same state, in a fresh
# process so that the thread count is the one asked for: three threads cut the
# pairs into uneven blocks that start at awkward counter values.
THREADED_VS_SERIAL = """
import json, sys
import numpy as np
from zelvane.backend.cgates import svkern

assert svkern.max_threads() == int(sys.argv[1])
n, controls, values, gates = json.loads(sys.argv[2])
rng = np.random.default_rng(n)
original = (rng.normal(size=2**n) + 1j * rng.normal(size=2**n)).astype(np.complex64)
target = 1 if 1 not in controls else 2
calls = [(name, [target] + ([] if p is None else [p])) for name, p in gates]
calls += [(name, [[target, n - 2]]) for name in ("swap", "test")]
for name, rest in calls:
    serial, threaded = original.copy(), original.copy()
    getattr(svkern, name)(n, serial, controls, values, *rest, runopenmp=False)
    getattr(svkern, name)(n, threaded, controls, values, *rest, runopenmp=True)
    if not np.array_equal(serial.view(np.uint32), threaded.view(np.uint32)):
        sys.exit(name + " differs")
"""


@pytest.mark.parametrize("threads", [2, 3])
@pytest.mark.parametrize(
    "n, controls, values",
    [(14, [], []), (15, [3], [0]), (16, [0, 15], [1, 0]), (19, [5], [1]), (20, [], [])],
    # teams of one (a thread gets at least 2**17 complex64 amplitudes) up to
    # 16 qubits, then teams of two and of every thread there is
    ids=["13 free", "13 free, one control", "14 free, two controls", "17 free, one control", "19 free"],
)
def test_threads_give_the_serial_result(threads, n, controls, values):
    arguments = json.dumps([n, controls, values, ONE_TARGET])
    completed = subprocess.run(
        [sys.executable, "-c", THREADED_VS_SERIAL, str(threads), arguments],
        env={**os.environ, "OMP_NUM_THREADS": str(threads)},
        capture_output=True,
        text=True,
    )
    assert completed.returncode == 0, completed.stderr


KEYWORDS = {
    **{name: dict(target_index=1) for name in ("h", "x", "y", "s", "sdag", "z")},
    **{name: dict(target_index=1, parameter=0.5) for name in ("phase", "rx", "ry", "rz")},
    "u": dict(target_index=1, parameter=(0.5, 0.2, 0.1)),
    "swap": dict(target_indices=[1, 0]),
    "test": dict(target_indices=[1, 0], runopenmp=True),
}


@pytest.mark.parametrize("name", KEYWORDS)
def test_called_by_keywords(name):
    state = random_state(3)
    expected = state.copy()
    getattr(svkern, name)(3, expected, [2], [1], *KEYWORDS[name].values())
    result = getattr(svkern, name)(
        n=3, state=state, control_indices=[2], control_sequence=[1], **KEYWORDS[name]
    )
    assert result is state
    np.testing.assert_array_equal(bits_of(state), bits_of(expected))
