import numpy as np
import pytest

from zelvane.backend.density_kernels import dmkern

run = dmkern.run_density_operations

DTYPES = [np.complex64, np.complex128]
X = np.array([[0, 1], [1, 0]])
Z = np.diag([1, -1])
S = np.diag([1, 1j])
T = np.diag([1, np.exp(1j * np.pi / 4)])
SWAP = np.array([[1, 0, 0, 0], [0, 0, 1, 0], [0, 1, 0, 0], [0, 0, 0, 1]])


def phase(theta):
    return np.diag([1, np.exp(1j * theta)])


def rz(theta):
    return np.diag([np.exp(-0.5j * theta), np.exp(0.5j * theta)])


# (id, targets, controls, control_state, parameters, matrix of the same operator)
FAST = [
    ("x", [0], [], [], [], X),
    ("cx", [1], [0], [1], [], X),
    ("cnot", [2], [0], [0], [], X),
    ("mcx", [1], [0, 2], [1, 0], [], X),
    ("z", [2], [], [], [], Z),
    ("cz", [0], [1], [1], [], Z),
    ("mcz", [1], [2, 0], [0, 0], [], Z),
    ("s", [1], [], [], [], S),
    ("cs", [2], [1], [0], [], S),
    ("mcs", [0], [1, 2], [1, 1], [], S),
    ("t", [0], [], [], [], T),
    ("t", [0], [2], [0], [], T),
    ("s_dag", [2], [], [], [], S.conj()),
    ("t_dag", [1], [0], [1], [], T.conj()),
    ("-z", [1], [], [], [], -Z),
    ("-z", [1], [2], [0], [], -Z),
    ("p", [0], [], [], [0.37], phase(0.37)),
    ("cp", [2], [0], [1], [-2.5], phase(-2.5)),
    ("mcp", [1], [0, 2], [0, 1], [1.1], phase(1.1)),
    ("rz", [1], [], [], [-1.2], rz(-1.2)),
    ("crz", [0], [2], [0], [2.9], rz(2.9)),
    ("mcrz", [2], [1, 0], [1, 1], [0.6], rz(0.6)),
    ("swap", [2, 0], [], [], [], SWAP),
    ("swap", [0, 2], [1], [0], [], SWAP),
    ("gphase", [1], [0], [1], [0.8], np.exp(0.8j) * np.eye(2)),
    ("global_phase", [0], [2], [0], [-1.7], np.exp(-1.7j) * np.eye(2)),
    ("gp", [2], [1], [1], [3.0], np.exp(3.0j) * np.eye(2)),
]


@pytest.mark.parametrize("n, shift", [(3, 0), (7, 4)], ids=["3 qubits", "7 qubits"])
@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("case", FAST, ids=[f"{c[0]}{c[1]}{c[2]}" for c in FAST])
def test_fast_paths_match_the_operator_as_a_stored_matrix(dm, rng, n, shift, dtype, case):
    gate_id, targets, controls, state, parameters, matrix = case
    targets = [q + shift for q in targets]
    controls = [q + shift for q in controls]
    initial = dm.random_matrix(rng, 2**n, dtype)
    fast, stored = initial.copy(), initial.copy()
    run(fast, n, [dm.Gate(gate_id, targets, control=controls, control_state=state, parameter=parameters)])
    run(stored, n, [dm.Gate("unitary", targets, control=controls, control_state=state, matrix=matrix)])
    assert dm.close(fast, stored)
    assert dm.close(fast, dm.unitary_reference(initial, n, targets, matrix, controls, state))


@pytest.mark.parametrize("dtype", DTYPES)
def test_x_moves_values_exactly(dm, dtype):
    rho = np.array([[1 + 2j, 3 - 4j], [5.5j, -6]], dtype=dtype)
    run(rho, 1, [dm.Gate("x", [0])])
    assert np.array_equal(rho, np.array([[-6, 5.5j], [3 - 4j, 1 + 2j]], dtype=dtype))


def _negative_zeros(dim, dtype):
    return np.full((dim, dim), complex(-0.0, -0.0), dtype=dtype)


def _untouched(rho, changed):
    """True where an element still holds (-0, -0): a write of any factor would have changed a sign."""
    kept = np.signbit(rho.real) & np.signbit(rho.imag)
    return np.array_equal(kept, ~changed)


@pytest.mark.parametrize("dtype", DTYPES)
def test_diagonal_gates_write_only_the_elements_they_change(dm, dtype):
    index = np.arange(8)
    bit = (index >> 1) & 1
    rho = _negative_zeros(8, dtype)
    run(rho, 3, [dm.Gate("z", [1])])
    assert _untouched(rho, bit[:, None] != bit[None, :])

    # cz with control 0 and target 2: the factor of (r, c) is -1 where exactly one
    # of r and c has both bits set, 1 (skipped) everywhere else.
    both = ((index & 1) & (index >> 2)).astype(bool)
    rho = _negative_zeros(8, dtype)
    run(rho, 3, [dm.Gate("cz", [2], control=[0])])
    assert _untouched(rho, both[:, None] != both[None, :])


@pytest.mark.parametrize(
    "targets, parameters",
    [([0], None), ([1], [0.3, 0.4]), ([0, 2], [float("nan")]), ([2, 1, 0], [float("inf")])],
)
def test_global_phase_without_controls_changes_nothing(dm, rng, targets, parameters):
    rho = dm.random_matrix(rng, 8)
    before = rho.copy()
    for gate_id in ["gp", "gphase", "global_phase"]:
        run(rho, 3, [dm.Gate(gate_id, targets, parameter=parameters)])
    assert np.array_equal(rho, before)


@pytest.mark.parametrize("gate_id", ["s", "t", "z", "s_dag", "t_dag", "-z", "cz"])
def test_fixed_diagonal_gates_ignore_parameters(dm, rng, gate_id):
    rho = dm.random_matrix(rng, 4)
    plain = rho.copy()
    run(rho, 2, [dm.Gate(gate_id, [0], control=[1], parameter=[0.5])])
    run(plain, 2, [dm.Gate(gate_id, [0], control=[1])])
    assert np.array_equal(rho, plain)


nan, inf = float("nan"), float("inf")

# (gate arguments, message); every case follows an x on qubit 0 that stays applied.
ERRORS = [
    (("gphase", [1], [0]), "density operation 'gphase' requires one parameter"),
    (("gp", [1], [0], None, [1.0, 2.0]), "density operation 'gp' requires one parameter"),
    (("p", [1]), "density operation 'p' requires one parameter"),
    (("cp", [1], [0], None, [nan, nan]), "density operation 'cp' requires one parameter"),
    (("rz", [1], [], None, [1.0, 2.0]), "density operation 'rz' requires one parameter"),
    (("cx", [1], [0], None, [0.5]), "density operation 'cx' requires no parameters"),
    (("swap", [0, 1], [], None, [0.1]), "density operation 'swap' requires no parameters"),
    (("p", [1], [], None, [nan]), "density operation parameters must be finite"),
    (("cp", [1], [0], None, [inf]), "density operation parameters must be finite"),
    (("rz", [1], [], None, [-inf]), "density operation parameters must be finite"),
    (("mcrz", [1], [0], None, [nan]), "density operation parameters must be finite"),
    (("gphase", [1], [0], None, [nan]), "density operation parameters must be finite"),
    (("global_phase", [1], [0], [0], [inf]), "density operation parameters must be finite"),
]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("arguments, message", ERRORS, ids=[str(c[0]) for c in ERRORS])
def test_fast_path_errors_leave_the_state_as_the_earlier_operations_made_it(dm, rng, dtype, arguments, message):
    rho = dm.random_matrix(rng, 4, dtype)
    expected = rho.copy()
    run(expected, 2, [dm.Gate("x", [0])])
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        run(rho, 2, [dm.Gate("x", [0]), dm.Gate(*arguments)])
    assert np.array_equal(rho, expected)
