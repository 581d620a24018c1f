"""ClassicalOperator: the matrix objects' own arithmetic, wrapped in new
operators of the base class, operands unchanged."""

import numpy as np
import pytest
import scipy.sparse as sp

from zelvane.library.equation.differential_operator import derivops
from zelvane.library.equation.differential_operator.base import DifferentialOperator
from zelvane.library.equation.differential_operator.derivops import CDiff, ClassicalOperator

M = np.array([[1.0, 2.0], [3.0, 4.0]])
B = np.array([[0.0, 1.0], [-1.0, 5.0]])


@pytest.fixture(params=["dense", "csc"])
def pair(request):
    wrap = np.array if request.param == "dense" else sp.csc_matrix
    return ClassicalOperator(wrap(M)), ClassicalOperator(wrap(B))


def dense(x):
    return x.toarray() if sp.issparse(x) else np.asarray(x)


@pytest.mark.parametrize("compute, expected", [
    (lambda a, b: a + b, M + B),
    (lambda a, b: a - b, M - B),
    (lambda a, b: a * b, M @ B),
    (lambda a, b: a.__rmul__(b), B @ M),
    (lambda a, b: a * 2.5, M * 2.5),
    (lambda a, b: 2.5 * a, M * 2.5),
    (lambda a, b: a * np.float32(2), M * 2),
    (lambda a, b: a * B, M @ B),
    (lambda a, b: a.__rmul__(B), B @ M),
    (lambda a, b: a * sp.csc_matrix(B), M @ B),
    (lambda a, b: a - a, np.zeros((2, 2))),
])
def test_algebra_results_and_operands_unchanged(pair, compute, expected):
    a, b = pair
    a_matrix, b_matrix = a.matrix, b.matrix
    result = compute(a, b)
    assert type(result) is ClassicalOperator
    assert np.array_equal(dense(result.matrix), expected)
    assert a.matrix is a_matrix and b.matrix is b_matrix
    assert np.array_equal(dense(a.matrix), M) and np.array_equal(dense(b.matrix), B)


def test_subclass_operands_give_base_class_results():
    c = CDiff(4, 0.1)
    for result in (c + c, c - c, c * c, c * 2, 2 * c, c * np.ones(4)):
        assert type(result) is ClassicalOperator
    assert isinstance(c, DifferentialOperator)


def test_difference_multiplies_the_other_operand_by_minus_one():
    seen = []

    class Tracking(ClassicalOperator):
        def __rmul__(self, other):
            seen.append(other)
            return ClassicalOperator(-self.matrix)

    result = ClassicalOperator(M) - Tracking(B)
    assert seen == [-1] and type(seen[0]) is int
    assert np.array_equal(result.matrix, M - B)


def test_matrix_vector_product_and_dense_times_sparse():
    v = np.array([1.0, -1.0])
    assert np.array_equal((ClassicalOperator(M) * v).matrix, M @ v)
    mixed = ClassicalOperator(sp.csc_matrix(M)) * B
    assert isinstance(mixed.matrix, np.ndarray) and np.array_equal(mixed.matrix, M @ B)


@pytest.mark.parametrize("operand, message", [
    ([1, 2], "Unsupported multiplication with <class 'list'>"),
    (sp.csr_matrix(B), "Unsupported multiplication with <class 'scipy.sparse._csr.csr_matrix'>"),
    (np.array(2.0), None),
    (None, "Unsupported multiplication with <class 'NoneType'>"),
])
def test_unsupported_products_on_both_sides(operand, message):
    op = ClassicalOperator(M)
    if message is None:  # a zero-dimensional array is an ndarray: the matrix product itself refuses it
        with pytest.raises(ValueError):
            op * operand
        return
    with pytest.raises(TypeError) as right:
        op * operand
    with pytest.raises(TypeError) as left:
        op.__rmul__(operand)
    assert str(right.value) == str(left.value) == message


def test_string_passes_the_scalar_test_and_fails_in_the_matrix():
    with pytest.raises(Exception) as info:
        ClassicalOperator(M) * "x"
    assert "Unsupported multiplication" not in str(info.value)


@pytest.mark.parametrize("compute, error", [
    (lambda op: op + 1, AssertionError),
    (lambda op: op - 1, AssertionError),
    (lambda op: 1 + op, TypeError),
    (lambda op: -op, TypeError),
    (lambda op: op @ op, TypeError),
    (lambda op: op / 2, TypeError),
])
def test_operators_it_does_not_define(compute, error):
    with pytest.raises(error) as info:
        compute(ClassicalOperator(M))
    if error is AssertionError:
        assert info.value.args == ()


def test_default_matrix_and_repr():
    empty = ClassicalOperator()
    assert empty.matrix == 0 and type(empty.matrix) is int
    assert (empty + ClassicalOperator()).matrix == 0
    with pytest.raises(AttributeError):
        repr(empty)
    with pytest.raises(AttributeError):
        empty.data()
    assert repr(ClassicalOperator(M)) == "<ClassicalOperator matrix shape=(2, 2)>"

    class Shaped:
        shape = "square"

    assert repr(ClassicalOperator(Shaped())) == "<ClassicalOperator matrix shape=square>"


def test_stored_matrix_is_the_given_object():
    marker = object()
    op = ClassicalOperator(matrix=marker)
    assert op.matrix is marker and op.get_matrix() is marker
    op.matrix = M
    assert op.get_matrix() is M


@pytest.mark.parametrize("wrap", [np.array, sp.csc_matrix])
def test_data_splits_into_symmetric_and_scaled_antisymmetric_halves(wrap):
    a1, a2 = ClassicalOperator(wrap([[0.0, 1.0], [-1.0, 0.0]])).data()
    assert np.array_equal(dense(a1), np.zeros((2, 2)))
    assert np.array_equal(dense(a2), [[0, -1j], [1j, 0]])
    b1, b2 = ClassicalOperator(wrap(M)).data()
    assert np.allclose(dense(b1) + 1j * dense(b2), M)
    assert np.array_equal(dense(b1), dense(b1).T)


def test_class_is_read_from_the_module_at_each_call(monkeypatch):
    class Other(ClassicalOperator):
        pass

    monkeypatch.setattr(derivops, "ClassicalOperator", Other)
    assert type(ClassicalOperator(M) + Other(B)) is Other
    with pytest.raises(AssertionError):
        ClassicalOperator(M) + ClassicalOperator(B)


class Watched(ClassicalOperator):
    """An operator whose matrix reads are logged under its tag."""

    def __init__(self, tag, matrix, log):
        self.tag, self._matrix, self._log = tag, matrix, log

    @property
    def matrix(self):
        self._log.append(self.tag)
        return self._matrix


@pytest.mark.parametrize("compute, reads", [
    (lambda a, b: a + b, ["a", "b"]),
    (lambda a, b: a * b, ["a", "b"]),
    (lambda a, b: a.__rmul__(b), ["b", "a"]),
    (lambda a, b: a * 2, ["a"]),
])
def test_matrices_are_read_in_the_order_the_operation_writes_them(compute, reads):
    log = []
    compute(Watched("a", M, log), Watched("b", B, log))
    assert log == reads


def test_unsupported_product_is_refused_before_the_matrix_is_read():
    op = ClassicalOperator(M)
    del op.matrix
    for compute in (lambda: op * [1], lambda: op.__rmul__([1])):
        with pytest.raises(TypeError, match="Unsupported multiplication with <class 'list'>"):
            compute()


def test_operand_kinds_are_read_from_the_module_in_order(module_reads):
    ClassicalOperator(M) * 2
    assert module_reads == [("np", "ndarray"), ("sp", "csc_matrix"), ("np", "isscalar")]
