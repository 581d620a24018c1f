import itertools

import numpy as np
import pytest

from helpers.density_results import DTYPES, FreeState, random_rho, result_of, with_diagonal
from zelvane.backend.density_matrix import result as result_module
from zelvane.backend.density_matrix.result import DensityMatrixResult


def reference_marginal(rho, qubits):
    """{key: probability} in increasing local index, from NumPy in double."""
    diag = np.real(np.diag(rho)).astype(np.float64)
    k = len(qubits)
    totals = np.zeros(1 << k)
    for b, v in enumerate(diag):
        totals[sum(((b >> q) & 1) << p for p, q in enumerate(qubits))] += v
    totals /= np.trace(rho).real
    keys = [format(L, f"0{k}b")[::-1] if k else "0" for L in range(1 << k)]
    return dict(zip(keys, totals.tolist()))


QUBIT_LISTS = [(0,), (1, 0), (2, 0, 3), (3, 1), (0, 1, 2, 3), (2,)]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("n", [1, 2, 3, 4])
@pytest.mark.parametrize("scale", [1.0, 2.5])
def test_marginals_and_probability_against_numpy(dtype, n, scale):
    rho = random_rho(n, dtype, seed=n, scale=scale)
    r = result_of(rho)
    tol = 1e-6 if dtype == np.complex64 else 1e-14
    for qubits in [q for q in QUBIT_LISTS if max(q) < n] + [None]:
        listed = tuple(range(n)) if qubits is None else qubits
        expected = reference_marginal(rho, listed)
        table = r.marginal_probabilities(qubits)
        assert type(table) is dict and list(table) == list(expected)
        assert all(type(v) is float for v in table.values())
        assert np.allclose(list(table.values()), list(expected.values()), rtol=tol, atol=0)
        for key, value in table.items():
            p = r.probability(key, qubits)
            assert type(p) is float
            if dtype == np.complex128:
                assert p == value  # same entries, same order, same divisor
            else:
                assert p == pytest.approx(value, rel=1e-5)
    assert r.probabilities == r.marginal_probabilities(tuple(range(n)))


def test_keys_follow_the_listed_qubit_order():
    r = result_of(with_diagonal([0.1, 0.2, 0.3, 0.4]))  # index = q0 + 2 q1
    assert list(r.marginal_probabilities((0, 1))) == ["00", "10", "01", "11"]
    assert r.marginal_probabilities((0, 1)) == pytest.approx({"00": 0.1, "10": 0.2, "01": 0.3, "11": 0.4})
    # With the list (1, 0) the key "10" means qubit 1 is 1 and qubit 0 is 0: index 2.
    assert r.marginal_probabilities((1, 0))["10"] == pytest.approx(0.3)
    assert r.probability("10", (1, 0)) == pytest.approx(0.3)
    assert r.probability("10", (0, 1)) == pytest.approx(0.2)


def test_full_table_key_of_basis_index_one():
    n = 3
    r = result_of(with_diagonal(np.eye(1 << n)[1]))
    table = r.probabilities
    assert len(table) == 8 and all(len(k) == n for k in table)
    assert table["100"] == 1.0 and sum(table.values()) == 1.0


def test_probability_adds_in_the_states_precision():
    # 2**20 + 1 + 1 in single precision stays 2**20 when added one after another.
    big, one = float(1 << 24), 1.0
    diag = [big, one, one, one]
    r64 = result_of(with_diagonal(diag, np.complex64))
    r128 = result_of(with_diagonal(diag, np.complex128))
    # Outcome qubit 1 == 0: indices 0 and 1.
    total = big + 2 * one + one
    assert r64.probability("0", 1) == np.float32(big) / np.float32(total)
    assert r128.probability("0", 1) == (big + one) / total
    # The marginal table adds in double for both.
    assert r64.marginal_probabilities((1,))["0"] == (big + one) / np.float64(np.float32(total))


def test_probability_bit_rules(monkeypatch):
    r = result_of(with_diagonal([0.1, 0.2, 0.3, 0.4]))
    monkeypatch.setattr(result_module, "validate_probability_bitstring", lambda bits, qubits: bits)
    assert r.probability("x1", (0, 1)) == pytest.approx(0.3)  # "x" counts as 0
    assert r.probability("1", (0, 1)) == pytest.approx(0.2 + 0.4)  # cut to the shorter length
    assert r.probability("111", (1,)) == pytest.approx(0.3 + 0.4)
    assert r.probability("", ()) == pytest.approx(1.0)


def test_empty_qubit_list(monkeypatch):
    r = result_of(with_diagonal([0.25, 0.25, 0.25, 0.25 + 1e-13j]))
    monkeypatch.setattr(result_module, "normalize_qubits", lambda qubits, n: ())
    assert r.marginal_probabilities() == {"0": 1.0}
    monkeypatch.setattr(result_module, "validate_probability_bitstring", lambda bits, qubits: bits)
    assert r.probability("") == 1.0


@pytest.mark.parametrize("threshold, kept", [
    (0.0, ["00", "10", "01", "11"]), (-0.0, ["00", "10", "01", "11"]), (0, ["00", "10", "01", "11"]),
    (False, ["00", "10", "01", "11"]), (0.25, ["10", "01", "11"]), (0.5, ["11"]), (True, []), (np.float32(0.3), ["11"]),
])
def test_threshold_keeps_values_at_or_above_it(threshold, kept):
    r = result_of(with_diagonal([0.0, 0.25, 0.25, 0.5]))
    assert list(r.marginal_probabilities((1, 0), threshold)) == kept
    assert list(r.marginal_probabilities(qubits=(1, 0), threshold=threshold)) == kept


def test_slightly_negative_outcome_is_left_out():
    r = result_of(with_diagonal([-1e-17, 0.5, 0.5, 0.0]))
    assert list(r.marginal_probabilities()) == ["10", "01", "11"]
    assert r.probability("00") < 0


@pytest.mark.parametrize("threshold", [float("nan"), float("inf"), float("-inf"), -0.5])
def test_invalid_thresholds(threshold):
    with pytest.raises(ValueError) as info:
        result_of(random_rho(1)).marginal_probabilities(threshold=threshold)
    assert str(info.value) == "threshold must be a finite non-negative number."


def test_error_order(monkeypatch):
    calls = []
    bad_state = result_of(with_diagonal([0.0, 0.0]))

    def run(fn):
        try:
            fn()
        except Exception as exc:
            return type(exc).__name__, str(exc)

    # Argument kinds come before the qubit list, which comes before threshold and trace.
    assert run(lambda: bad_state.probability(b"0", "bad")) == (
        "TypeError", "Argument 'bitstring' has incorrect type (expected str, got bytes)")

    class Text(str):
        pass

    assert run(lambda: bad_state.probability(Text("0"))) == (
        "TypeError",
        "Argument 'bitstring' has incorrect type (expected str, got Text). Subclasses of built-in types are refused.")
    assert run(lambda: bad_state.marginal_probabilities("bad", "0.5")) == (
        "TypeError", "must be real number, not str")
    assert run(lambda: bad_state.marginal_probabilities([5], float("nan")))[0] == "ValueError"
    assert "out of range" in run(lambda: bad_state.marginal_probabilities([5], float("nan")))[1]
    assert run(lambda: bad_state.marginal_probabilities([0], -1)) == (
        "ValueError", "threshold must be a finite non-negative number.")
    assert run(lambda: bad_state.probability("01", [0])) == (
        "ValueError", "Bit string must have 1 characters, got 2.")
    trace_error = ("RuntimeError", "Cannot query a density matrix with non-positive trace.")
    assert run(lambda: bad_state.probability("0")) == trace_error
    assert run(lambda: bad_state.marginal_probabilities()) == trace_error
    assert run(lambda: bad_state.probabilities) == trace_error


def test_validator_results_are_checked(monkeypatch):
    r = result_of(random_rho(1))
    monkeypatch.setattr(result_module, "validate_probability_bitstring", lambda bits, qubits: b"0")
    with pytest.raises(TypeError) as info:
        r.probability("0")
    assert str(info.value) == "Expected str, got bytes"
    monkeypatch.setattr(result_module, "validate_probability_bitstring", lambda bits, qubits: None)
    with pytest.raises(TypeError, match="'NoneType' object is not iterable"):
        r.probability("0")


def test_outside_functions_are_read_at_each_call(monkeypatch):
    seen = []
    r = result_of(random_rho(2))
    monkeypatch.setattr(result_module, "normalize_qubits", lambda q, n: seen.append(("normalize", q, n)) or (1,))
    monkeypatch.setattr(result_module, "validate_probability_bitstring",
                        lambda b, q: seen.append(("validate", b, q)) or "1")
    assert r.probability("0", "anything") == r.marginal_probabilities()["1"]
    assert seen[:2] == [("normalize", "anything", 2), ("validate", "0", (1,))]


def test_overriding_marginal_is_used_by_probabilities():
    class Sub(DensityMatrixResult):
        __slots__ = ()

        def marginal_probabilities(self, *args, **kwargs):
            return (args, kwargs) if args[0] == (0, 1) else None

    r = Sub(result_of(random_rho(2)).backend_state)
    with pytest.raises(TypeError) as info:
        r.probabilities
    assert str(info.value) == "Expected dict, got tuple"


def test_queries_read_twice_and_change_nothing(counting):
    rho = random_rho(3, np.complex64)
    before = rho.copy()
    r, calls = counting(rho)
    r.probability("1", 2)
    assert calls["to_numpy"] == 2 and calls["num_qubits"] == 1 and calls["dtype"] == 1
    r.marginal_probabilities((0, 2))
    assert calls["to_numpy"] == 4 and calls["num_qubits"] == 2
    r.probabilities
    assert calls["to_numpy"] == 6 and calls["num_qubits"] == 4
    assert np.array_equal(rho, before) and r.backend_state.to_numpy() is rho


@pytest.mark.parametrize("matrix", [
    np.diag([0.25, 0.75]).astype(np.float32),         # real single precision
    np.diag([0.25, 0.75]).astype(">c16"),             # byte-swapped
    [[0.25, 0], [0, 0.75]],                            # a list
    np.diag([0.25, 0.75, 0]).astype(np.complex128),  # not a power of two
])
def test_other_state_arrays_read_through_numpy(matrix):
    r = DensityMatrixResult(FreeState(matrix, num_qubits=1, dtype=np.dtype(np.complex128)))
    assert r.marginal_probabilities() == pytest.approx({"0": 0.25, "1": 0.75})
    assert r.probability("1") == pytest.approx(0.75)


@pytest.mark.parametrize("qubits", [(-1,), (0.5,), ("a",)])
def test_bad_entries_from_a_replaced_normalizer_are_refused(monkeypatch, qubits):
    monkeypatch.setattr(result_module, "normalize_qubits", lambda q, n: qubits)
    monkeypatch.setattr(result_module, "validate_probability_bitstring", lambda b, q: b)
    r = result_of(random_rho(1))
    for call in (lambda: r.probability("1"), lambda: r.marginal_probabilities()):
        with pytest.raises((ValueError, TypeError)):
            call()


def test_qubits_beyond_the_state_from_a_replaced_normalizer(monkeypatch):
    monkeypatch.setattr(result_module, "normalize_qubits", lambda q, n: (0, 70))
    monkeypatch.setattr(result_module, "validate_probability_bitstring", lambda b, q: b)
    r = result_of(with_diagonal([0.25, 0.75]))
    assert r.marginal_probabilities() == {"00": 0.25, "10": 0.75, "01": 0.0, "11": 0.0}
    assert r.probability("11") == 0.0 and r.probability("10") == 0.75
