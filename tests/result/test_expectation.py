import fractions
import functools
import sys

import numpy as np
import pytest

from helpers.density_results import DTYPES, FreeState, basis_projector, random_rho, result_of
from zelvane.backend.density_matrix import result as result_module
from zelvane.backend.density_matrix.result import DensityMatrixResult

X = np.array([[0, 1], [1, 0]], dtype=complex)
Y = np.array([[0, -1j], [1j, 0]])
Z = np.diag([1.0, -1.0]).astype(complex)
PAULI = {"I": np.eye(2, dtype=complex), "X": X, "Y": Y, "Z": Z}


def full_operator(n, pairs):
    """The 2**n operator of (qubit, 2×2) pairs applied in order, qubit 0 the lowest index bit."""
    total = np.eye(1 << n, dtype=complex)
    for q, op in pairs:
        factors = [np.eye(2)] * n
        factors[n - 1 - q] = np.asarray(op)
        total = functools.reduce(np.kron, factors) @ total
    return total


def reference(rho, pairs):
    rho = rho.astype(np.complex128)
    return np.trace(full_operator(rho.shape[0].bit_length() - 1, pairs) @ rho) / np.trace(rho).real


def literal(matrix, n, pairs):
    """Tr(O·ρ) by contracting the reshaped state with each operator, as NumPy does it."""
    transformed = np.reshape(matrix, (2,) * (2 * n))
    for q, op in pairs:
        row_axis = n - 1 - int(q)
        transformed = np.moveaxis(np.tensordot(op, transformed, axes=([1], [row_axis])), 0, row_axis)
    return np.trace(np.reshape(transformed, matrix.shape))


def outcome(fn):
    try:
        return fn()
    except Exception as exc:
        return type(exc), str(exc)


class Pairs:
    """A mapping-like object whose items() yields the given pairs (keys may repeat)."""

    def __init__(self, pairs):
        self.pairs = pairs

    def items(self):
        return iter(self.pairs)


@pytest.fixture
def local_operators(monkeypatch):
    """Make observable_to_local_operators hand back the observable itself."""
    monkeypatch.setattr(result_module, "observable_to_local_operators", lambda o, qubits=None, num_qubits=None: o)


def random_operator(rng, hermitian=False):
    a = rng.normal(size=(2, 2)) + 1j * rng.normal(size=(2, 2))
    return a + a.conj().T if hermitian else a


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("n", [1, 2, 3, 4])
@pytest.mark.parametrize("scale", [1.0, 2.5])
def test_products_of_local_operators_against_kronecker_products(local_operators, dtype, n, scale):
    rng = np.random.default_rng(10 * n + int(scale))
    rho = random_rho(n, dtype, seed=n, scale=scale)
    r = result_of(rho)
    tol = 2e-6 if dtype == np.complex64 else 1e-12
    for _ in range(6):
        qubits = rng.permutation(n)[: rng.integers(1, n + 1)]
        pairs = [(int(q), random_operator(rng)) for q in qubits]
        # A repeated qubit: its operators combine, the later one on the left.
        pairs.append((int(qubits[0]), random_operator(rng)))
        # Sparse operators skip elements: diagonal, anti-diagonal, one entry.
        pairs.append((int(rng.integers(n)), np.array([[0, 2 + 1j], [0, 0]])))
        for chosen in (pairs, pairs[:-2], dict(pairs[:-2])):
            value = r.expectation(chosen if isinstance(chosen, dict) else Pairs(chosen))
            chosen = list(chosen.items()) if isinstance(chosen, dict) else chosen
            expected = reference(rho, chosen)
            assert type(value) is complex
            assert abs(value - expected) <= tol * max(1.0, abs(expected))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("n", [1, 3, 4])
def test_pauli_strings_and_terms(dtype, n):
    rng = np.random.default_rng(n)
    rho = random_rho(n, dtype, seed=7 + n, scale=3.0)
    r = result_of(rho)
    tol = 2e-6 if dtype == np.complex64 else 1e-12
    word = "".join(rng.choice(list("IXYZ"), size=n))
    qubits = [int(q) for q in rng.permutation(n)]
    pairs = [(q, PAULI[letter]) for letter, q in zip(word, qubits)]
    single = r.expectation(word, qubits)
    assert abs(single - reference(rho, pairs)) <= tol
    assert abs(single.imag) <= tol  # Hermitian observable on a Hermitian state
    terms = [(0.5, word, qubits), (-2j, "Z" * n), (3, [(0.25, "X"), (1, {0: X.T.copy()})])]
    expected = (0.5 * reference(rho, pairs) - 2j * reference(rho, [(q, Z) for q in range(n)])
                + 3 * (0.25 * reference(rho, [(0, X)]) + reference(rho, [(0, X)])))
    assert abs(r.expectation(terms) - expected) <= 10 * tol
    assert r.expectation([(0.5, word, qubits), (0.5, word, qubits)]) == pytest.approx(single, abs=tol)


def test_qubit_order_and_non_hermitian_operators(local_operators):
    r = result_of(basis_projector(2, 1))  # qubit 0 is 1, qubit 1 is 0
    assert r.expectation({0: Z}) == -1 + 0j
    assert r.expectation({1: Z}) == 1 + 0j
    rho = random_rho(1, seed=3, scale=2.0)
    r = result_of(rho)
    assert r.expectation({0: [[0, 1], [0, 0]]}) == pytest.approx(rho[1, 0] / 2.0, rel=1e-14)


def test_empty_observables(local_operators):
    rho = random_rho(2, scale=2.0)
    rho[0, 0] += 1e-13j
    r = result_of(rho)
    value = r.expectation({})
    assert value == pytest.approx(np.trace(rho) / np.trace(rho).real, rel=1e-14)
    assert value.imag == pytest.approx(0.5e-13, rel=1e-6)
    bad = result_of(np.zeros((2, 2), dtype=complex))
    assert bad.expectation([]) == 0j and type(bad.expectation([])) is complex


def test_observable_forms(monkeypatch):
    seen = []
    monkeypatch.setattr(result_module, "observable_to_local_operators",
                        lambda o, **kw: seen.append((o, kw)) or {})
    monkeypatch.setattr(result_module, "parse_observable_term", lambda t: seen.append(("term", t)) or (1, {}, 5))
    r = result_of(random_rho(2))

    class Terms(list):
        pass

    r.expectation((1, 2), qubits=[0])
    assert seen == [((1, 2), {"qubits": [0], "num_qubits": 2})]
    seen.clear()
    r.expectation(Terms(["a", "b"]), qubits="ignored")
    assert seen == [("term", "a"), ({}, {"qubits": 5, "num_qubits": 2}),
                    ("term", "b"), ({}, {"qubits": 5, "num_qubits": 2})]


def test_terms_go_through_the_instance_method():
    calls = []

    class Sub(DensityMatrixResult):
        __slots__ = ()

        def expectation(self, observable, qubits=None):
            calls.append((observable, qubits))
            if isinstance(observable, list):
                return DensityMatrixResult.expectation(self, observable, qubits)
            return 2

    r = Sub(result_of(random_rho(1)).backend_state)
    assert r.expectation([(1.5, "Z", [0]), (1j, "X")]) == 3 + 2j
    assert calls[1:] == [("Z", [0]), ("X", None)]


@pytest.mark.parametrize("n", [1, 2])
def test_key_range(local_operators, n):
    r = result_of(random_rho(n))
    for key in (-1, n, n + 5, -0.5):
        with pytest.raises(ValueError) as info:
            r.expectation({key: X})
        assert str(info.value) == "Observable qubit index out of range."
    # key n − 1 is tensor axis 0, key 0 axis n − 1; a float key is truncated like int().
    assert r.expectation({n - 0.5: Z}) == r.expectation({n - 1: Z})


def test_error_order(local_operators):
    wrong_shape = DensityMatrixResult(FreeState(np.eye(3, dtype=complex), num_qubits=1, dtype=np.dtype(complex)))
    assert outcome(lambda: wrong_shape.expectation({5: X})) == (
        ValueError, "cannot reshape array of size 9 into shape (2,2)")
    zero = result_of(np.zeros((4, 4), dtype=complex))
    message = "Observable qubit index out of range."
    assert outcome(lambda: zero.expectation(Pairs([(0, X), (7, X)]))) == (ValueError, message)
    assert outcome(lambda: zero.expectation(Pairs([(0, np.ones(3)), (7, X)])))[0] is IndexError
    assert outcome(lambda: zero.expectation({0: X})) == (
        RuntimeError, "Cannot query a density matrix with non-positive trace.")
    assert outcome(lambda: zero.expectation(None)) == (AttributeError, "'NoneType' object has no attribute 'items'")
    assert outcome(lambda: zero.expectation(Pairs([(0,)]))) == (ValueError, "need more than 1 value to unpack")
    assert outcome(lambda: zero.expectation(Pairs([(0, X, 1)]))) == (
        ValueError, "too many values to unpack (expected 2)")
    assert outcome(lambda: zero.expectation(Pairs([iter([0, X])])))[0] is RuntimeError


@pytest.mark.parametrize("parsed, message", [
    ((1, "X"), "need more than 2 values to unpack"),
    ([1], "need more than 1 value to unpack"),
    (iter(()), "need more than 0 values to unpack"),
    ((1, "X", None, 4), "too many values to unpack (expected 3)"),
    (iter((1, "X", None, 4)), "too many values to unpack (expected 3)"),
])
def test_term_unpacking(monkeypatch, parsed, message):
    monkeypatch.setattr(result_module, "parse_observable_term", lambda term: parsed)
    with pytest.raises(ValueError) as info:
        result_of(random_rho(1)).expectation([0])
    assert str(info.value) == message


def test_term_arithmetic_errors_propagate():
    with pytest.raises(TypeError):
        result_of(random_rho(1)).expectation([(None, "Z")])


def test_a_term_list_holding_itself_ends_in_recursion_error():
    terms = []
    terms.append((1.0, terms))
    limit = sys.getrecursionlimit()
    with pytest.raises(RecursionError):
        result_of(random_rho(1)).expectation(terms)
    assert sys.getrecursionlimit() == limit
    assert result_of(random_rho(1)).expectation([(1.0, "Z")]) is not None


@pytest.mark.parametrize("pairs", [
    [(0, np.ones((1, 2))), (0, np.ones((2, 1)))],         # shapes NumPy still contracts
    [(1, np.ones((3, 2)))],                                 # leaves a tensor of the wrong size
    [(0, X), (1, np.ones((2, 3)))],                         # shape mismatch after a 2×2
    [(0, np.ones(2))],                                      # one axis only
    [(1, np.ones((2, 2, 1)))],                              # an extra axis
    [(0, [[fractions.Fraction(1, 3), 0], [0, 1]])],         # object entries
    [(1, "ab")],                                            # not numeric at all
    [(0, np.eye(2, dtype=np.longdouble))],                  # wider than double
])
def test_operators_the_sums_cannot_take_give_numpys_outcome(local_operators, pairs):
    rho = random_rho(2, seed=5)
    r = result_of(rho)

    def expected():
        return complex(literal(rho, 2, pairs) / r._positive_trace())

    assert outcome(lambda: r.expectation(Pairs(pairs))) == outcome(expected)


@pytest.mark.parametrize("matrix, n", [
    (random_rho(2).reshape(16), 2),              # the right size, flat
    (random_rho(2).tolist(), 2),                  # a list: reshapes, but has no shape to go back to
    (random_rho(2).astype(">c16"), 2),            # byte-swapped
    (random_rho(2).T, 2),                         # a transposed view
    (random_rho(2), 3),                           # a count that does not fit
    (random_rho(2), None),
])
def test_states_the_sums_cannot_take_give_numpys_outcome(local_operators, matrix, n):
    pairs = [(0, X), (1, Y @ Z)]
    r = DensityMatrixResult(FreeState(matrix, num_qubits=n, dtype=np.dtype(complex)))

    def expected():
        return complex(literal(matrix, n, pairs) / r._positive_trace())

    got, want = outcome(lambda: r.expectation(Pairs(pairs))), outcome(expected)
    if isinstance(want, complex):
        assert got == pytest.approx(want, rel=1e-12)
    else:
        assert got == want


def strided(rho):
    """The same matrix as a view whose rows and columns are not neighbours in memory."""
    dim = rho.shape[0]
    holder = np.zeros((2 * dim, 2 * dim), dtype=rho.dtype)
    view = holder[::-2, ::2]
    view[...] = rho
    return view


# NaN and inf reached only through a zero entry of an operator (0·NaN is NaN),
# or through operators without zeros, beside ones no operator reaches; qubit q
# is bit q of an index of 3 qubits.
INF_X = [[np.inf, 0], [0, 1]]
DENSE = [[0.3, 0.1 - 0.2j], [0.5j, -0.7]]


@pytest.mark.parametrize("layout", [np.asarray, strided])
@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("where, value, pairs", [
    ((1, 0), np.nan, [(0, Z)]),                                   # a zero entry of Z
    ((0, 1), np.inf, [(0, Z)]),
    ((6, 3), complex(0, -np.inf), [(2, X), (0, Z)]),             # nonzero on qubit 2, zero on qubit 0
    ((5, 5), np.nan, [(0, X)]),                                   # the diagonal, under X's zero diagonal
    ((2, 0), np.nan, [(1, np.zeros((2, 2)))]),                   # a zero operator
    ((2, 0), np.nan, [(0, Z)]),                                   # differs on qubit 1: never reached
    ((7, 1), np.inf, [(0, X), (0, X)]),                          # X·X, whose product has zeros
    ((0, 0), 0.0, [(1, INF_X)]),                                  # an operator that is not finite
    ((1, 3), np.inf, [(1, DENSE)]),                              # no zero entry: the sum reads it
    ((2, 5), np.nan, [(0, DENSE), (2, DENSE)]),                  # differs on qubit 1: never reached
])
def test_nan_and_inf_show_as_the_contraction_shows_them(local_operators, layout, dtype, where, value, pairs):
    rho = random_rho(3, dtype, seed=4)
    rho[where] += value
    rho = layout(rho)
    r = DensityMatrixResult(FreeState(rho, num_qubits=3, dtype=np.dtype(dtype)))

    def expected():
        with np.errstate(all="ignore"):
            return complex(literal(np.asarray(rho), 3, pairs) / r._positive_trace())

    with np.errstate(all="ignore"):
        got = outcome(lambda: r.expectation(Pairs(pairs)))
    want = outcome(expected)
    if isinstance(want, complex):
        assert isinstance(got, complex)
        np.testing.assert_allclose(got, want, rtol=1e-5)
    else:
        assert got == want


def test_a_state_reshaped_during_the_walk_is_not_read_stale(local_operators):
    rho = random_rho(2)
    r = result_of(rho)

    class Key(int):
        def __lt__(self, other):
            rho.shape = (16,)
            return int(self) < other

    assert outcome(lambda: r.expectation(Pairs([(Key(0), X)])))[0] in (ValueError, TypeError)


def test_read_counts_and_no_change(counting, local_operators):
    rho = random_rho(2, np.complex64)
    before = rho.copy()
    r, calls = counting(rho)
    r.expectation({0: X, 1: Z})
    # Once for the call, once for the reshape, twice per key; the state
    # twice (the matrix, then the trace).
    assert calls == {"to_numpy": 2, "num_qubits": 6, "dtype": 1}
    r.expectation(Pairs([(0, X), (0, Y), (1, np.ones((2, 2), dtype=object))]))
    assert calls == {"to_numpy": 4, "num_qubits": 6 + 8, "dtype": 2}
    assert np.array_equal(rho, before)
