"""_measure on host state vectors, and the backend gate hook."""

import copy
import math

import numpy as np
import pytest

from zelvane.backend.execution.devrunner import CuCircuitExecutor


@pytest.fixture
def ex(companion):
    return CuCircuitExecutor(seed=5)


def reference(n, psi, targets, endian, sample):
    """Row `sample` of the measured bits (first target most significant),
    with every other amplitude cleared and the rest renormalised."""
    psi = np.asarray(psi, dtype=np.complex128)
    out = np.zeros_like(psi)
    for index in range(psi.size):
        bits = [(index >> (n - 1 - q if endian == "big" else q)) & 1 for q in targets]
        row = int("".join(map(str, bits)) or "0", 2)
        if row == sample:
            out[index] = psi[index]
    return out / np.linalg.norm(out)


def probabilities(n, psi, targets, endian):
    weights = np.zeros(1 << len(targets))
    for index, amp in enumerate(np.asarray(psi, dtype=np.complex128)):
        bits = [(index >> (n - 1 - q if endian == "big" else q)) & 1 for q in targets]
        weights[int("".join(map(str, bits)) or "0", 2)] += abs(amp) ** 2
    return weights / weights.sum()


@pytest.mark.parametrize("targets", [(0,), (2,), (1, 0), (0, 2, 1), (3, 1), ()])
@pytest.mark.parametrize("endian", ["big", "little"])
def test_against_a_dense_reference(ex, targets, endian):
    n = 4
    rng = np.random.default_rng(len(targets) * 7 + len(endian))
    psi = (rng.normal(size=16) + 1j * rng.normal(size=16)) * 3  # not normalised
    before = psi.copy()
    predictor = copy.deepcopy(ex.rng)
    expected = int(predictor.choice(1 << len(targets), p=probabilities(n, psi, targets, endian)))
    state, bits = ex._measure(n, psi, targets, endian=endian)
    assert bits == format(expected, f"0{len(targets)}b")
    assert state.dtype == np.complex128 and state.shape == (16,)
    np.testing.assert_allclose(state, reference(n, psi, targets, endian, expected), atol=1e-12)
    np.testing.assert_array_equal(psi, before)
    # Exactly one draw: the generators now agree.
    assert ex.rng.random() == predictor.random()


@pytest.mark.parametrize("targets, endian, bits", [((0,), "big", "0"), ((1,), "big", "1"), ((0,), "little", "1"),
                                                   ((1, 0), "big", "10"), ((0, 1), "little", "10"),
                                                   ((0,), "anything", "1")])
def test_basis_state_outcomes(ex, targets, endian, bits):
    psi = [0, 1, 0, 0]
    state, got = ex._measure(2, psi, targets, endian)
    assert got == bits
    np.testing.assert_array_equal(state, np.array(psi, dtype=complex))


def test_bell_state_collapses_to_a_basis_state(ex):
    psi = np.array([1, 0, 0, 1]) / math.sqrt(2)
    seen = set()
    for _ in range(40):
        state, bits = ex._measure(2, psi, (1, 0))
        assert bits in ("00", "11")
        expected = np.zeros(4, complex)
        expected[0 if bits == "00" else 3] = 1
        np.testing.assert_allclose(state, expected, atol=1e-15)
        seen.add(bits)
    assert seen == {"00", "11"}


def test_executor_dtype_and_input_left_alone(companion):
    ex = CuCircuitExecutor(dtype=np.complex64)
    psi = np.array([2, 2, 2, 2], dtype=np.complex128)
    state, _ = ex._measure(2, psi, 0)
    assert state.dtype == np.complex64
    assert np.isclose(np.linalg.norm(state), 1)
    np.testing.assert_array_equal(psi, [2, 2, 2, 2])


def test_empty_targets_normalise(ex):
    state, bits = ex._measure(2, [2, 0, 0, 0], ())
    assert bits == "0"
    np.testing.assert_array_equal(state, [1, 0, 0, 0])


def test_int_target_equals_one_element_tuple(companion):
    a, b = CuCircuitExecutor(seed=3), CuCircuitExecutor(seed=3)
    psi = np.full(8, 1 / math.sqrt(8))
    ra, rb = a._measure(3, psi, 2), b._measure(3, psi, (2,))
    assert ra[1] == rb[1]
    np.testing.assert_array_equal(ra[0], rb[0])


class Tup(tuple):
    pass


@pytest.mark.parametrize("targets, got", [([0], "list"), (Tup((0,)), "Tup"), (None, "NoneType"), ("0", "str"),
                                          (np.int64(0), "int64")])
def test_target_kind_is_checked_first(ex, targets, got):
    state = ex.rng.bit_generator.state
    with pytest.raises(TypeError) as info:
        ex._measure(2, "not a state", targets)
    message = f"Argument 'target_indices' has incorrect type (expected tuple, got {got})"
    if got == "Tup":
        message += ". Subclasses of built-in types are refused."
    assert str(info.value) == message
    assert ex.rng.bit_generator.state == state


@pytest.mark.parametrize("psi", [[0, 0, 0, 0], [np.nan, 1, 0, 0], [np.inf, 0, 0, 0]])
def test_zero_norm_is_refused_without_a_draw(ex, psi):
    state = ex.rng.bit_generator.state
    with pytest.raises(RuntimeError, match=r"^Quantum state has zero norm\.$"):
        ex._measure(2, psi, (0,))
    assert ex.rng.bit_generator.state == state


def test_selected_row_of_zero_norm_after_one_draw(ex):
    class AlwaysOne:
        def __init__(self):
            self.calls = []

        def choice(self, count, p=None):
            self.calls.append((count, list(p)))
            return np.int64(1)

    ex.rng = AlwaysOne()
    with pytest.raises(RuntimeError, match=r"^Measured state has zero norm\.$"):
        ex._measure(1, [1, 0], (0,))
    assert ex.rng.calls == [(2, [1.0, 0.0])]


@pytest.mark.parametrize("n, psi, targets, error", [
    (2, [1, 0, 0], (0,), ValueError),
    (2, [1, 0, 0, 0], (0, 0), ValueError),
    (2, [1, 0, 0, 0], (2,), Exception),
    (2, [1, 0, 0, 0], ("a",), Exception),
])
def test_numpy_reports_bad_sizes_and_targets(ex, n, psi, targets, error):
    with pytest.raises(error):
        ex._measure(n, psi, targets)


def test_keywords(ex):
    state, bits = ex._measure(quantum_state=[0, 1], target_indices=0, n=1, endian="little")
    assert bits == "1"


@pytest.mark.parametrize("args", [(None, None, None), ([1, 0], "gate", 1)])
def test_backend_gate_hook_is_not_offered(ex, args):
    with pytest.raises(NotImplementedError, match=r"^_apply_backend_gate is not implemented for cpp gpu backend\.$"):
        ex._apply_backend_gate(*args)
    with pytest.raises(NotImplementedError):
        ex._apply_backend_gate(quantum_state=1, gate=2, n=3)


class Count(int):
    """A qubit count that records each subtraction made from it."""

    subtractions = 0

    def __sub__(self, other):
        Count.subtractions += 1
        return int(self) - other


@pytest.mark.parametrize("targets, endian, subtractions", [((), "little", 0), ((0, 1), "little", 2),
                                                          ((0, 1), "big", 0)])
def test_little_endian_axes_are_computed_per_target(ex, monkeypatch, targets, endian, subtractions):
    monkeypatch.setattr(Count, "subtractions", 0)
    psi = np.full(4, 0.5)
    state, _ = ex._measure(Count(2), psi, targets, endian)
    assert Count.subtractions == subtractions
    assert np.isclose(np.linalg.norm(state), 1)
