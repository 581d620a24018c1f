import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from zelvane.backend.density_kernels import dmkern

from helpers.isolated import skip_without_address_space_limits

run = dmkern.run_density_operations

DTYPES = [np.complex64, np.complex128]
I2 = np.eye(2)
X = np.array([[0, 1], [1, 0]])
Y = np.array([[0, -1j], [1j, 0]])
Z = np.diag([1, -1])


def channel_set(name, rate):
    """The Kraus set of each named channel, in the order the channel's closed form assumes."""
    root, rest = np.sqrt(rate), np.sqrt(1 - rate)
    sets = {
        "bit_flip": lambda: [rest * I2, root * X],
        "phase_flip": lambda: [rest * I2, root * Z],
        "depolarizing": lambda: [np.sqrt(1 - 3 * rate / 4) * I2] + [np.sqrt(rate / 4) * m for m in (X, Y, Z)],
        "amplitude_damping": lambda: [np.diag([1, rest]), np.array([[0, root], [0, 0]])],
        "phase_damping": lambda: [rest * I2, root * np.diag([1, 0]), root * np.diag([0, 1])],
    }
    return np.array(sets[name](), dtype=complex)


CHANNELS = ["bit_flip", "phase_flip", "depolarizing", "amplitude_damping", "phase_damping"]


@pytest.mark.parametrize("n, target", [(1, 0), (3, 1), (7, 0), (7, 6)])
@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("name", CHANNELS)
def test_named_channels_match_the_general_map(dm, rng, n, target, dtype, name):
    matrices = channel_set(name, 0.37)
    initial = dm.random_matrix(rng, 2**n, dtype)
    named, general = initial.copy(), initial.copy()
    run(named, n, [dm.Kraus([target], matrices, channel_name=name)])
    run(general, n, [dm.Kraus([target], matrices)])
    assert dm.close(named, general)
    assert dm.close(named, dm.kraus_reference(initial, n, [target], matrices))


# Entries of a block that a NaN in its top-right entry reaches under each
# closed form. The general map's products carry it into all four.
CLOSED_FORM_NAN_REACH = {"bit_flip": 2, "phase_flip": 1, "depolarizing": 1, "amplitude_damping": 1, "phase_damping": 1}


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("name", CHANNELS)
def test_only_the_canonical_set_takes_the_closed_form(dm, dtype, name):
    def nan_reach(matrices, channel_name):
        rho = np.zeros((2, 2), dtype=dtype)
        rho[0, 1] = np.nan
        run(rho, 1, [dm.Kraus([0], matrices, channel_name=channel_name)])
        return int(np.isnan(rho).sum())

    canonical = channel_set(name, 0.3)
    assert nan_reach(canonical, name) == CLOSED_FORM_NAN_REACH[name]
    assert nan_reach(canonical, None) == 4
    assert nan_reach(_phase(canonical, 1, np.pi), name) == 4


def test_channel_edge_rates(dm, rng):
    rho = dm.random_matrix(rng, 4)
    before = rho.copy()
    run(rho, 2, [dm.Kraus([1], channel_set("amplitude_damping", 1.0), channel_name="amplitude_damping")])
    expected = np.zeros_like(before)
    expected[:2, :2] = before[:2, :2] + before[2:, 2:]
    assert np.array_equal(rho, expected)

    rho = before.copy()
    run(rho, 2, [dm.Kraus([0], channel_set("bit_flip", 0.0), channel_name="bit_flip")])
    assert np.array_equal(rho, before)

    # A rate in the subnormal range: 4 * (root * root) and (4 * root) * root round apart.
    root = 6.519413797500401e-160
    rho = np.diag([0, 1]).astype(complex)
    run(rho, 1, [dm.Kraus([0], np.array([I2, root * X, root * Y, root * Z]), channel_name="depolarizing")])
    assert rho[0, 0] == 4 * (root * root) / 2


def _phase(matrices, index, angle=np.pi / 2):
    matrices = matrices.copy()
    matrices[index] *= np.exp(1j * angle)
    return matrices


# Valid Kraus sets given under a channel's name that are not that channel's own
# set in its own order. Read as the named channel they would give another map.
NON_CANONICAL = {
    "bit flip with an imaginary X term": ("bit_flip", _phase(channel_set("bit_flip", 0.3), 1)),
    "bit flip with a negative X term": ("bit_flip", _phase(channel_set("bit_flip", 0.3), 1, np.pi)),
    "bit flip in reverse order": ("bit_flip", channel_set("bit_flip", 0.3)[::-1]),
    "phase flip given bit flip matrices": ("phase_flip", channel_set("bit_flip", 0.3)),
    "phase flip in reverse order": ("phase_flip", channel_set("phase_flip", 0.2)[::-1]),
    "depolarizing with Y second": ("depolarizing", channel_set("depolarizing", 0.6)[[0, 2, 1, 3]]),
    "depolarizing with a phase on the identity": ("depolarizing", _phase(channel_set("depolarizing", 0.6), 0, 1.0)),
    "amplitude damping in reverse order": ("amplitude_damping", channel_set("amplitude_damping", 0.4)[::-1]),
    "amplitude damping with a phase": ("amplitude_damping", _phase(channel_set("amplitude_damping", 0.4), 1, 0.5)),
    "phase damping in another order": ("phase_damping", channel_set("phase_damping", 0.3)[[1, 0, 2]]),
    "bit flip with a rate above one": ("bit_flip", np.array([0.5j * I2, np.sqrt(1.25) * X])),
}


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("case", NON_CANONICAL.values(), ids=NON_CANONICAL.keys())
def test_other_sets_under_a_channel_name_are_applied_as_given(dm, rng, dtype, case):
    name, matrices = case
    initial = dm.random_matrix(rng, 8, dtype)
    rho = initial.copy()
    run(rho, 3, [dm.Kraus([1], matrices, channel_name=name)])
    assert dm.close(rho, dm.kraus_reference(initial, 3, [1], matrices))


# Sets that do not fit a channel's closed form go through the general map.
GENERAL_ROUTES = {
    "no name": (None, [1], channel_set("bit_flip", 0.3)),
    "name in other spelling": ("bitflip", [1], channel_set("bit_flip", 0.3)),
    "name in other case": ("Bit_Flip", [1], channel_set("bit_flip", 0.3)),
    "unknown name": ("thermal", [1], channel_set("phase_damping", 0.3)),
    "depolarizing with three matrices": ("depolarizing", [1], channel_set("depolarizing", 0.3)[:3]),
    "phase damping with two matrices": ("phase_damping", [1], channel_set("phase_damping", 0.3)[:2]),
    "channel name on two targets": ("bit_flip", [2, 0], np.array([np.kron(m, m) for m in channel_set("bit_flip", 0.3)])),
}


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("case", GENERAL_ROUTES.values(), ids=GENERAL_ROUTES.keys())
def test_general_routes(dm, rng, dtype, case):
    name, targets, matrices = case
    initial = dm.random_matrix(rng, 8, dtype)
    rho = initial.copy()
    run(rho, 3, [dm.Kraus(targets, matrices, channel_name=name)])
    assert dm.close(rho, dm.kraus_reference(initial, 3, targets, matrices))


# (n, targets, number of matrices): targets out of order, both sides of the
# 4096-element limit, and every qubit at once.
GENERAL = [(1, [0], 1), (3, [1], 3), (3, [2, 0], 2), (3, [0, 2, 1], 2), (4, [0, 3, 1], 3), (6, [5, 2], 4), (7, [0, 6], 2), (7, [3], 2)]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("n, targets, count", GENERAL, ids=[str(c) for c in GENERAL])
def test_general_kraus_maps_match_the_dense_reference(dm, rng, dtype, n, targets, count):
    initial = dm.random_matrix(rng, 2**n, dtype)
    matrices = np.array([dm.random_matrix(rng, 2 ** len(targets)) / 3 for _ in range(count)])
    rho = initial.copy()
    run(rho, n, [dm.Kraus(targets, matrices)])
    assert dm.close(rho, dm.kraus_reference(initial, n, targets, matrices))


@pytest.mark.parametrize("dtype", DTYPES)
def test_single_matrix_is_not_renormalised(dm, rng, dtype):
    rho = dm.random_matrix(rng, 8, dtype)
    before = rho.copy()
    run(rho, 3, [dm.Kraus([1, 2], [0.5 * np.eye(4)])])
    assert np.array_equal(rho, 0.25 * before)


# (n, targets, matrices, message), in the order the checks run.
INVALID = [
    (2, [], [I2], "Kraus operation requires at least one target"),
    (2, [1, 1], [np.eye(4)], "invalid or duplicate Kraus target qubit"),
    (2, [2], [I2], "invalid or duplicate Kraus target qubit"),
    (2, [-1], [I2], "invalid or duplicate Kraus target qubit"),
    (0, [0], [I2], "invalid or duplicate Kraus target qubit"),
    (2, [0, 0], [I2], "invalid or duplicate Kraus target qubit"),
    (2, [0, 1], [I2], "Kraus matrix dimension does not match targets"),
    (2, [0], np.ones((2, 3, 3)), "Kraus matrix dimension does not match targets"),
    (2, [0], channel_set("depolarizing", 0.2) * np.array([1, 1, 1, np.nan])[:, None, None], "Kraus matrices must contain only finite values"),
    (2, [0], [np.diag([1, complex(0, np.inf)])], "Kraus matrices must contain only finite values"),
]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("n, targets, matrices, message", INVALID, ids=[str(c[:2]) for c in INVALID])
def test_kraus_checks(dm, rng, dtype, n, targets, matrices, message):
    rho = dm.random_matrix(rng, 2**n, dtype)
    before = rho.copy()
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        run(rho, n, [dm.Kraus(targets, np.array(matrices), channel_name="depolarizing")])
    assert np.array_equal(rho, before)


MEMORY_PROBE = textwrap.dedent(
    """
    import resource, sys
    import numpy as np
    from zelvane.backend.density_kernels import dmkern

    class Op:
        pass

    n, headroom = int(sys.argv[1]), int(sys.argv[2]) << 20
    dim = 2**n
    rho = np.zeros((dim, dim), dtype=complex)
    rho[0, 0] = 1
    flip = Op()
    flip.id, flip.target, flip.control, flip.control_state = "x", (0,), (), ()
    flip.parameter, flip.has_stored_matrix = None, False
    # One Kraus matrix on every qubit: a single block as large as the state.
    kraus = Op()
    kraus.operation_kind, kraus.target = "kraus", tuple(range(n))
    kraus.kraus_matrices = np.eye(dim, dtype=complex)[None] * 0.5
    operations = [flip, kraus]
    # Start the thread pool first: creating threads needs address space too.
    dmkern.run_density_operations(rho, n, [flip, flip])
    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize"))
    resource.setrlimit(resource.RLIMIT_AS, (size + headroom, resource.RLIM_INFINITY))
    try:
        dmkern.run_density_operations(rho, n, operations)
        outcome = "ran"
    except MemoryError:
        outcome = "MemoryError"
    print(outcome, rho[1, 1].real, np.count_nonzero(rho))
    """
)


def _probe(n, headroom_mib):
    skip_without_address_space_limits()
    env = dict(os.environ, OMP_NUM_THREADS="8")
    result = subprocess.run(
        [sys.executable, "-c", MEMORY_PROBE, str(n), str(headroom_mib)],
        env=env, capture_output=True, text=True, timeout=120,
    )
    assert result.returncode == 0, result.stderr
    return result.stdout.split()


def test_kraus_scratch_fits_one_team_per_block():
    # 8 qubits: one block of 256 x 256. A thread's scratch is 3 MiB; a team of
    # eight would need 24 MiB, more than the headroom.
    assert _probe(8, 14) == ["ran", "0.25", "1"]


def test_kraus_out_of_memory_is_reported_before_writing():
    # 9 qubits: the scratch needs 16 MiB; the x before it stays applied.
    assert _probe(9, 6) == ["MemoryError", "1.0", "1"]
