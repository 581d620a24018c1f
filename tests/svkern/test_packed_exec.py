"""Packed executor: gates run against a dense NumPy reference, validation and
state checks."""

import cmath
import math
from collections.abc import Sequence

import numpy as np
import pytest

from zelvane.backend.cgates import svkern
from zelvane.backend.gate.gatecore import QuantumGate
from helpers.packed import random_unitary

Store = svkern.GateChainPackedNative
run = svkern.execute_gate_sequence_packed

PRECISIONS = [(np.complex64, 2e-5), (np.complex128, 1e-12)]


def Gate(id, target=(), control=(), control_state=None, parameter=None, **more):
    return QuantumGate(id=id, target=target, control=control, control_state=control_state,
                       parameter=parameter, **more)


class PackedChild(Sequence):
    """Read-only child sequence over a store, as packed sequences hand them out:
    the store takes the store itself through `_packed_store_native`."""

    def __init__(self, store):
        self._native = store

    @property
    def _packed_store_native(self):
        return self._native

    def __len__(self):
        return len(self._native)

    def __getitem__(self, index):
        gid, target, control, state, param, name, matrix, child, classical = self._native.components(index)
        return Gate(gid, target, control, state, param, name=name, matrix=matrix, classical_target=classical,
                    block_gate_sequence=None if child is None else PackedChild(child))


def store_of(*gates):
    store = Store()
    for gate in gates:
        store.append_gate(gate)
    return store


def random_state(n, dtype, rng):
    psi = rng.normal(size=1 << n) + 1j * rng.normal(size=1 << n)
    return (psi / np.linalg.norm(psi)).astype(dtype)


# ---- dense reference -------------------------------------------------------

R2 = 1 / math.sqrt(2)
SQRTX = 0.5 * np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]])
FIXED = {
    "i": np.eye(2),
    "x": np.array([[0, 1], [1, 0]]),
    "y": np.array([[0, -1j], [1j, 0]]),
    "z": np.diag([1, -1]),
    "h": R2 * np.array([[1, 1], [1, -1]]),
    "s": np.diag([1, 1j]),
    "s_dag": np.diag([1, -1j]),
    "t": np.diag([1, cmath.exp(1j * math.pi / 4)]),
    "t_dag": np.diag([1, cmath.exp(-1j * math.pi / 4)]),
    "sqrtx": SQRTX,
    "sqrtx_dag": SQRTX.conj(),
    "sqrty": 0.5 * (1 + 1j) * np.array([[1, -1], [1, 1]]),
    "sqrty_dag": 0.5 * (1 - 1j) * np.array([[1, 1], [-1, 1]]),
    "swap": np.eye(4)[[0, 2, 1, 3]],
}
ALIASES = {
    "cx": "x", "cnot": "x", "mcx": "x", "cy": "y", "mcy": "y", "cz": "z", "mcz": "z",
    "ch": "h", "mch": "h", "cs": "s", "mcs": "s", "ct": "t", "mct": "t",
    "cp": "p", "mcp": "p", "crx": "rx", "mcrx": "rx", "cry": "ry", "mcry": "ry",
    "crz": "rz", "mcrz": "rz", "gphase": "gp", "global_phase": "gp",
}


def gate_matrix(gate_id, params, matrix):
    base = ALIASES.get(gate_id, gate_id)
    if base in FIXED:
        return FIXED[base]
    if matrix is not None:
        return np.asarray(matrix)
    if base == "u":
        theta, phi, lam = params
        c, s = math.cos(theta / 2), math.sin(theta / 2)
        return np.array([[c, -cmath.exp(1j * lam) * s],
                         [cmath.exp(1j * phi) * s, cmath.exp(1j * (phi + lam)) * c]])
    (angle,) = params
    c, s = math.cos(angle / 2), math.sin(angle / 2)
    return {
        "p": lambda: np.diag([1, cmath.exp(1j * angle)]),
        "rx": lambda: np.array([[c, -1j * s], [-1j * s, c]]),
        "ry": lambda: np.array([[c, -s], [s, c]]),
        "rz": lambda: np.diag([cmath.exp(-0.5j * angle), cmath.exp(0.5j * angle)]),
        "rzz": lambda: np.diag([cmath.exp(-0.5j * angle), cmath.exp(0.5j * angle),
                                cmath.exp(0.5j * angle), cmath.exp(-0.5j * angle)]),
        "gp": lambda: None,
    }[base]()


def apply_reference(psi, op):
    """op = (id, targets, controls, values, params, matrix) on absolute qubits."""
    gate_id, targets, controls, values, params, matrix = op
    out = psi.copy()
    u = gate_matrix(gate_id, params, matrix)
    for i in range(len(psi)):
        if any((i >> q) & 1 != v for q, v in zip(controls, values)):
            continue
        if u is None:  # global phase
            out[i] = psi[i] * cmath.exp(1j * params[0])
            continue
        if any((i >> t) & 1 for t in targets):
            continue
        group = [i | sum(1 << targets[m] for m in range(len(targets)) if (j >> m) & 1)
                 for j in range(1 << len(targets))]
        out[group] = u @ psi[group]
    return out


# ---- random stores -----------------------------------------------------------

ONE_TARGET = ["i", "x", "y", "z", "h", "s", "s_dag", "t", "t_dag", "sqrtx", "sqrtx_dag", "sqrty",
              "sqrty_dag", "cx", "cnot", "mcx", "cy", "mcy", "cz", "mcz", "ch", "mch", "cs", "mcs",
              "ct", "mct"]
ONE_ANGLE = ["p", "cp", "mcp", "rx", "crx", "mcrx", "ry", "cry", "mcry", "rz", "crz", "mcrz"]


def random_leaf(pool, rng, allow_matrix=True):
    """A gate on positions drawn from pool, as (fields, ops) with ops on the
    same positions."""
    kind = str(rng.choice(["fixed", "angle", "u", "swap", "rzz", "gp", "matrix" if allow_matrix else "fixed"]))
    params = matrix = None
    if kind == "fixed":
        gate_id, k = str(rng.choice(ONE_TARGET)), 1
    elif kind == "angle":
        gate_id, k, params = str(rng.choice(ONE_ANGLE)), 1, (float(rng.uniform(-4, 4)),)
    elif kind == "u":
        gate_id, k, params = "u", 1, tuple(float(v) for v in rng.uniform(-4, 4, size=3))
    elif kind in ("swap", "rzz"):
        gate_id, k = kind, 2
        params = (float(rng.uniform(-4, 4)),) if kind == "rzz" else None
    elif kind == "gp":
        gate_id, k, params = str(rng.choice(["gp", "gphase", "global_phase"])), int(rng.integers(0, 2)), (float(rng.uniform(-4, 4)),)
    else:
        gate_id, k = str(rng.choice(["unitary", "foo"])), int(rng.integers(1, 3))
        matrix = random_unitary(k, rng)
    k = min(k, len(pool))
    qubits = [int(q) for q in rng.permutation(pool)]
    targets = qubits[:k]
    controls = qubits[k:k + int(rng.integers(0, min(2, len(pool) - k) + 1))]
    values = [int(v) for v in rng.integers(0, 2, size=len(controls))]
    if gate_id in ("swap", "rzz") and len(targets) < 2:
        gate_id, params = "x", None
    control_state = None if all(values) and rng.random() < 0.5 else tuple(values)
    gate = Gate(gate_id, tuple(targets), tuple(controls), control_state, params,
                matrix=matrix)
    return gate, [(gate_id, targets, controls, values, params, matrix)]


def random_gates(pool, count, rng, depth):
    gates, ops = [], []
    for _ in range(count):
        if depth > 0 and len(pool) >= 2 and rng.random() < 0.25:
            gate, sub = random_composite(pool, rng, depth)
        else:
            gate, sub = random_leaf(pool, rng)
        gates.append(gate)
        ops.extend(sub)
    return gates, ops


def random_composite(pool, rng, depth):
    qubits = [int(q) for q in rng.permutation(pool)]
    width = int(rng.integers(2, min(3, len(pool)) + 1))
    targets, rest = qubits[:width], qubits[width:]
    controls = rest[:int(rng.integers(0, min(1, len(rest)) + 1))]
    values = [int(v) for v in rng.integers(0, 2, size=len(controls))]
    children, child_ops = random_gates(list(range(width)), int(rng.integers(1, 4)), rng, depth - 1)
    form = rng.choice(["objects", "store", "repeat"])
    times = 1
    if form == "objects":
        block = children
    else:
        block = store_of(*children)
        if form == "repeat":
            times = int(rng.integers(2, 4))
            block = block.repeat(times)
        block = PackedChild(block)
    gate = Gate("block", tuple(targets), tuple(controls), tuple(values), name="B",
                block_gate_sequence=block)
    ops = [(gid, [targets[t] for t in tg], controls + [targets[c] for c in ct], values + vs, ps, m)
           for gid, tg, ct, vs, ps, m in child_ops] * times
    return gate, ops


def random_store(n, rng, count=12, depth=2):
    gates, ops = random_gates(list(range(n)), count, rng, depth)
    return store_of(*gates), ops


@pytest.mark.parametrize("dtype, tol", PRECISIONS)
@pytest.mark.parametrize("seed", range(8))
def test_random_stores_match_dense_reference(dtype, tol, seed):
    rng = np.random.default_rng(seed)
    n = 5
    store, ops = random_store(n, rng)
    if seed % 2:
        store, ops = store.repeat(2), ops * 2
    psi = random_state(n, dtype, rng)
    expected = psi.astype(np.complex128)
    for op in ops:
        expected = apply_reference(expected, op)
    state, results = run(n, psi, store, runopenmp=bool(seed % 3))
    assert state is psi and results == {}
    np.testing.assert_allclose(psi, expected, atol=tol)


def arity(gate_id):
    targets = 2 if gate_id in ("swap", "rzz") else 1
    params = {"u": (0.3, -1.1, 2.5)}.get(gate_id, (0.9,) if gate_id in ONE_ANGLE + ["rzz", "gp", "gphase", "global_phase"] else None)
    return targets, params


@pytest.mark.parametrize("dtype, tol", PRECISIONS)
@pytest.mark.parametrize("gate_id", ONE_TARGET + ONE_ANGLE + ["u", "swap", "rzz", "gp", "gphase", "global_phase"])
def test_every_identifier_matches_dense_reference(gate_id, dtype, tol):
    k, params = arity(gate_id)
    targets, controls, values = [3, 0][:k], [1, 2], [0, 1]
    psi = random_state(4, dtype, np.random.default_rng(5))
    expected = apply_reference(psi.astype(np.complex128), (gate_id, targets, controls, values, params, None))
    run(4, psi, store_of(Gate(gate_id, tuple(targets), tuple(controls), tuple(values), params)))
    np.testing.assert_allclose(psi, expected, atol=tol)


@pytest.mark.parametrize("dtype", [np.complex64, np.complex128])
def test_t_runs_phase_with_quarter_pi_of_the_state_precision(dtype):
    rng = np.random.default_rng(1)
    psi = random_state(3, dtype, rng)
    expected = psi.copy()
    run(3, psi, store_of(Gate("t", (0,)), Gate("t_dag", (2,)), Gate("ct", (1,), (0,))))
    svkern.phase_little(3, expected, [], [], 0, math.pi / 4)
    svkern.phase_little(3, expected, [], [], 2, -math.pi / 4)
    svkern.phase_little(3, expected, [0], [1], 1, math.pi / 4)
    assert psi.tobytes() == expected.tobytes()


@pytest.mark.parametrize("controls, values", [((), ()), ((2,), (1,)), ((2,), (0,))])
def test_rzz_phases_by_parity_under_controls(controls, values):
    theta = 0.7
    psi = np.ones(8, np.complex128)
    run(3, psi, store_of(Gate("rzz", (0, 1), controls, values, (theta,))))
    for i in range(8):
        active = all((i >> q) & 1 == v for q, v in zip(controls, values))
        parity = (i & 1) ^ ((i >> 1) & 1)
        expected = cmath.exp((1 if parity else -1) * 0.5j * theta) if active else 1
        assert psi[i] == pytest.approx(expected, abs=1e-15)


@pytest.mark.parametrize("n, targets, controls, values", [
    (3, (), (), ()),
    (3, (2,), (), ()),
    (3, (), (0,), (1,)),
    (3, (), (0, 1), (0, 1)),
    (3, (), (0, 1, 2), (1, 0, 1)),
    (1, (), (0,), (0,)),
])
def test_global_phase_touches_exactly_the_matching_amplitudes(n, targets, controls, values):
    theta = 0.4
    for gate_id in ("gp", "gphase", "global_phase"):
        psi = np.arange(1, (1 << n) + 1).astype(np.complex128)
        run(n, psi, store_of(Gate(gate_id, targets, controls, values, (theta,))))
        for i in range(1 << n):
            active = all((i >> q) & 1 == v for q, v in zip(controls, values))
            expected = (i + 1) * (cmath.exp(1j * theta) if active else 1)
            assert psi[i] == pytest.approx(expected, abs=1e-13), (gate_id, i)


def test_stored_matrix_bits_follow_target_order_and_are_cast():
    m = random_unitary(2, np.random.default_rng(3))
    psi = random_state(3, np.complex64, np.random.default_rng(4))
    expected = apply_reference(psi.astype(np.complex128), ("foo", [2, 0], [], [], None, m))
    run(3, psi, store_of(Gate("foo", (2, 0), matrix=m.tolist())))
    np.testing.assert_allclose(psi, expected, atol=2e-6)


def test_named_kernel_wins_over_stored_matrix():
    psi = np.array([1, 0], np.complex128)
    run(1, psi, store_of(Gate("x", (0,), matrix=np.eye(2))))
    assert psi.tolist() == [0, 1]


def test_matrix_that_is_a_view_of_the_state_is_read_before_it_changes():
    psi = np.array([0, 1, 1, 0], np.complex128)
    matrix = psi.reshape(2, 2)  # [[0, 1], [1, 0]]
    run(2, psi, store_of(Gate("foo", (0,), matrix=matrix)))
    assert psi.tolist() == [1, 0, 0, 1]


def test_nothing_to_run_leaves_any_dtype_alone():
    for dtype in (np.float64, np.complex64):
        psi = np.zeros(4, dtype)
        assert run(2, psi, Store()) == (psi, {})
        store = store_of(Gate("measure", (0,), classical_target=(0,)))
        assert run(2, psi, store, skip_measurements=True)[0] is psi


def test_failure_leaves_earlier_gates_applied():
    psi = np.array([1, 0, 0, 0], np.complex128)
    store = store_of(Gate("x", (0,)), Gate("x", (1,)), Gate("barrier", (0,)), Gate("x", (0,)))
    with pytest.raises(RuntimeError, match="^unsupported packed C\\+\\+ gate: barrier$"):
        run(2, psi, store)
    assert psi.tolist() == [0, 0, 0, 1]


def gate_fields(gate_id, target=(), control=(), control_state=None, parameter=None,
                matrix=None, block=None, classical=None):
    return (gate_id, target, control, control_state, parameter, None, matrix, block, classical)


def composite(targets, *children):
    return gate_fields("block", targets, block=[Gate(*c[:5], matrix=c[6], classical_target=c[8])
                                                for c in children])


@pytest.mark.parametrize("fields, message", [
    (gate_fields("x", (0,), (1,), (1, 1)), "control indices and control state must have equal length"),
    (gate_fields("x", (3,)), "packed gate contains an invalid or duplicate target"),
    (gate_fields("x", (-1, 2)), "packed gate contains an invalid or duplicate target"),
    (gate_fields("swap", (1, 1)), "packed gate contains an invalid or duplicate target"),
    (gate_fields("cx", (1,), (1,)), "packed gate contains an invalid or duplicate control"),
    (gate_fields("cx", (1,), (5,)), "packed gate contains an invalid or duplicate control"),
    (gate_fields("mcx", (2,), (0, 0)), "packed gate contains an invalid or duplicate control"),
    (gate_fields("cx", (1,), (0,), (2,)), "packed gate control state must contain only 0 or 1"),
    (gate_fields("cx", (1,), (0,), (-1,)), "packed gate control state must contain only 0 or 1"),
    (gate_fields("measure", (0,)), "measurement targets and classical targets must match"),
    (gate_fields("measure", (0, 1), classical=(0,)), "measurement targets and classical targets must match"),
    (gate_fields("measure", (), classical=()), "measurement targets and classical targets must match"),
    (gate_fields("swap", (0, 1, 2)), "swap requires exactly two targets"),
    (gate_fields("swap", (0,), matrix=np.eye(2)), "swap requires exactly two targets"),
    (gate_fields("x", (0, 1)), "packed gate requires exactly one target"),
    (gate_fields("i", ()), "packed gate requires exactly one target"),
    (gate_fields("barrier", (0, 1, 2)), "packed gate requires exactly one target"),
    (gate_fields("rzz", (0,), parameter=(1.0,)), "rzz requires exactly two targets"),
    (gate_fields("rzz", (0,), parameter=(1.0,), matrix=np.eye(2)), "rzz requires exactly two targets"),
    (gate_fields("p", (0,)), "packed gate has an invalid parameter count"),
    (gate_fields("u", (0,), parameter=(1.0,)), "packed gate has an invalid parameter count"),
    (gate_fields("gp", (), parameter=()), "packed gate has an invalid parameter count"),
    (gate_fields("barrier", (0,)), "unsupported packed C++ gate: barrier"),
    (gate_fields("unitary", (0,)), "unsupported packed C++ gate: unitary"),
    (gate_fields("Foo", (0,)), "unsupported packed C++ gate: foo"),
    (gate_fields("foo", (0, 1), matrix=np.eye(2)), "unitary matrix shape does not match packed gate targets"),
    (gate_fields("foo", (0,), matrix=np.eye(2).reshape(1, 2, 2)), "unitary matrix shape does not match packed gate targets"),
    (gate_fields("foo", (), matrix=np.eye(1)), "packed gate has no target"),
    (composite((0, 1), gate_fields("x", (2,))), "block-local qubit index out of range"),
    (composite((0, 1), gate_fields("cx", (0,), (2,))), "block-local qubit index out of range"),
])
def test_gate_validation_messages(fields, message):
    store = Store()
    store.append_fields(*fields)
    psi = np.zeros(8, np.complex128)
    psi[0] = 1
    with pytest.raises(RuntimeError) as raised:
        run(3, psi, store, lambda *a: pytest.fail("no measurement may run"))
    assert str(raised.value) == message
    assert psi[0] == 1 and not psi[1:].any()


@pytest.mark.parametrize("fields", [
    gate_fields("x", (0,), parameter=(0.5,)),
    gate_fields("h", (0, 1, 2), matrix=np.eye(8)),
    gate_fields("foo", (0, 1, 2), matrix=np.eye(8)),
    gate_fields("i", (), matrix=np.eye(1)),
    gate_fields("gp", (0, 1, 2), parameter=(0.0,)),
    composite((), gate_fields("x", (2,))),
])
def test_gates_the_validation_lets_through(fields):
    store = Store()
    store.append_fields(*fields)
    psi = np.zeros(8, np.complex128)
    run(3, psi, store)


def misaligned(count):
    raw = np.zeros(count * 16 + 1, np.uint8)
    return raw[1:].view(np.complex128)


def read_only(count):
    psi = np.zeros(count, np.complex128)
    psi.setflags(write=False)
    return psi


@pytest.mark.parametrize("n, make, message", [
    (2, lambda: np.zeros((2, 2), np.complex128), "state must be a writable C-contiguous 1-D array"),
    (2, lambda: np.zeros(8, np.complex128)[::2], "state must be a writable C-contiguous 1-D array"),
    (2, lambda: read_only(4), "state must be a writable C-contiguous 1-D array"),
    (2, lambda: misaligned(4), "state must be aligned"),
    (0, lambda: np.zeros(1, np.complex128), "state size must equal 2**n"),
    (63, lambda: np.zeros(1, np.complex128), "state size must equal 2**n"),
    (2, lambda: np.zeros(8, np.complex128), "state size must equal 2**n"),
    (2, lambda: np.zeros(4, np.float64), "state dtype must be complex64 or complex128"),
    (2, lambda: np.zeros(4, np.dtype(np.complex128).newbyteorder()), "state dtype must be complex64 or complex128"),
])
def test_state_checks(n, make, message):
    psi = make()
    with pytest.raises(RuntimeError) as raised:
        run(n, psi, store_of(Gate("i", (0,))))
    assert str(raised.value) == message


def test_arguments_of_the_wrong_kind_are_refused_at_matching():
    store = store_of(Gate("x", (0,)))
    for args in [(1, [0j, 1j], store), (1, np.zeros(2, np.complex128), None),
                 (1, np.zeros(2, np.complex128), [Gate("x", (0,))]), (1.0, np.zeros(2, np.complex128), store)]:
        with pytest.raises(TypeError):
            run(*args)
    psi = np.array([1, 0], np.complex128)
    state, _ = run(n=1, state=psi, sequence=store, measure_callback=None, runopenmp=None,
                   skip_measurements=0)
    assert state.tolist() == [0, 1]
