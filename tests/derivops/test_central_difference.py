"""CDiff against the dense construction it is defined by: bands summed into a
dense array, corners assigned, the whole array scaled, then CSC."""

import math
import warnings

import numpy as np
import pytest
import scipy.sparse as sp

from zelvane.library.equation.differential_operator import derivops
from zelvane.library.equation.differential_operator.derivops import CDiff, ClassicalOperator

BANDS = {
    1: [(-1, -1), (1, 1)],
    2: [(-1, 1), (0, -2), (1, 1)],
    3: [(-2, -1), (-1, 2), (1, -2), (2, 1)],
    4: [(-2, 1), (-1, -4), (0, 6), (1, -4), (2, 1)],
}
CORNERS = {
    (1, "periodic"): [(0, -1, -1), (-1, 0, 1)],
    (1, "neumann"): [(0, 1, 0), (-1, -2, 0)],
    (2, "periodic"): [(0, -1, 1), (-1, 0, 1)],
    (2, "neumann"): [(0, 1, 2), (-1, -2, 2)],
    (3, "periodic"): [(0, -2, -1), (1, -1, -1), (0, -1, 2), (-1, 1, 1), (-2, 0, 1), (-1, 0, -2)],
    (3, "neumann"): [(0, 1, 0), (0, 2, 0), (1, 1, -1), (-1, -2, 0), (-1, -3, 0), (-2, -2, 1)],
    (4, "periodic"): [(0, -2, 1), (1, -1, 1), (0, -1, -4), (-1, 1, 1), (-2, 0, 1), (-1, 0, -4)],
    (4, "neumann"): [(0, 1, -8), (-1, -2, -8), (1, 1, 7), (0, 2, 2), (-1, -3, 2), (-2, -2, 7)],
}
WORDS = {1: "first", 2: "second", 3: "third", 4: "fourth"}


def dense_reference(N, dx, order=1, scheme="central", boundary="dirichlet"):
    if scheme != "central":
        raise ValueError(f"Unsupported scheme: {scheme}")
    for k in range(5):
        if order == k:
            break
    else:
        raise ValueError(f"Central difference of order {order} not implemented!")
    if k == 0:
        return sp.csc_matrix(np.eye(N))
    a = sum(c * np.eye(N, k=off) for off, c in BANDS[k])
    if "dirichlet" in boundary.lower():
        pass
    elif boundary in ("periodic", "neumann"):
        for r, c, v in CORNERS[k, boundary]:
            a[r, c] = v
    else:
        raise ValueError(f"Unsupported boundary for {WORDS[k]} order central method: {boundary}!")
    if k == 1:
        a = a / 2 / dx
    elif k == 2:
        a = a / dx**2
    elif k == 3:
        a = a / (2 * dx**3)
    else:
        a = a / dx**4
    return sp.csc_matrix(a)


def outcome(fn, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return fn(*args, **kwargs)
        except Exception as exc:  # the exception itself is the outcome compared
            return exc


def assert_same_matrix(got, want):
    assert type(got) is type(want) is sp.csc_matrix
    assert got.shape == want.shape and got.dtype == want.dtype and got.nnz == want.nnz
    assert got.indices.dtype == want.indices.dtype and got.indptr.dtype == want.indptr.dtype
    assert np.array_equal(got.indptr, want.indptr) and np.array_equal(got.indices, want.indices)
    assert got.data.tobytes() == want.data.tobytes()
    assert got.has_sorted_indices
    assert np.count_nonzero(got.data) == got.nnz or np.isnan(got.data).any()


def assert_same_outcome(args, kwargs):
    want = outcome(dense_reference, *args, **kwargs)
    got = outcome(CDiff, *args, **kwargs)
    if isinstance(want, Exception):
        assert type(got) is type(want), (args, kwargs, got)
        assert str(got) == str(want)
    else:
        assert type(got) is CDiff, (args, kwargs, got)
        assert_same_matrix(got.matrix, want)


SIZES = [0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 33]
SPACINGS = [0.1, -0.25, 3, 1e-3, 0.3 + 0.2j, -2j, np.float64(0.7), np.float32(0.3), np.int64(2),
            np.complex64(1 - 1j), 0, 0.0, -0.0, math.inf, -math.inf, math.nan, 1e-90, 1e90,
            np.float64(1e-90), np.float64(1e90), complex(math.inf, 0), np.array(0.5), 10**400]


@pytest.mark.parametrize("boundary", ["dirichlet", "periodic", "neumann", "no_DIRICHLET_here"])
@pytest.mark.parametrize("order", [0, 1, 2, 3, 4])
def test_matches_dense_construction_for_every_size_and_spacing(order, boundary):
    for N in SIZES:
        for dx in SPACINGS:
            assert_same_outcome((N, dx), {"order": order, "boundary": boundary})


@pytest.mark.parametrize("order", [1, 2, 3, 4])
@pytest.mark.parametrize("boundary", ["dirichlet", "periodic", "neumann"])
@pytest.mark.parametrize("dx", [0.01, -0.5 + 0.25j])
def test_large_grid_matches_dense_construction(order, boundary, dx):
    assert_same_outcome((1024, dx), {"order": order, "boundary": boundary})


@pytest.mark.parametrize("args, kwargs", [
    # scheme first, then order, then the size, then the boundary, corners, scaling
    ((8, 0.1), {"order": 7, "scheme": "Central"}),
    ((-1, 0.1), {"order": "1"}),
    ((-1, 0.1), {"order": 1, "boundary": "nope"}),
    ((2.5, 0.1), {"order": 2, "boundary": None}),
    ((np.float64(9), 0.1), {}),
    ((9, 0.1), {"order": 3, "boundary": None}),
    ((1, 0.1), {"order": 3, "boundary": "periodic"}),
    ((2, "x"), {"order": 4, "boundary": "neumann"}),
    ((9, "x"), {"order": 4, "boundary": "Periodic"}),
    ((9, "x"), {"order": 4, "boundary": "periodic"}),
    ((9, None), {"order": 1}),
    ((9, 1e200), {"order": 4}),
    ((9, [0.5, 1.0]), {"order": 2}),
    ((2, np.array([0.5, 1.0])), {"order": 2}),
    ((9, None), {"order": 0, "boundary": None}),
    ((True, 0.1), {"order": True, "boundary": "periodic"}),
    ((np.int64(20), 0.1), {"order": 2.0, "boundary": "neumann"}),
    ((-3, 0.1), {"order": 0}),
])
def test_errors_and_odd_arguments_follow_the_dense_construction(args, kwargs):
    assert_same_outcome(args, kwargs)


def test_worked_examples():
    m = CDiff(5, 0.5).matrix
    assert m.format == "csc" and m.dtype == np.float64 and m.nnz == 8
    assert np.array_equal(m.toarray(), np.eye(5, k=1) - np.eye(5, k=-1))
    neumann3 = CDiff(6, 0.5, order=3, boundary="neumann").matrix.toarray() * (2 * 0.5**3)
    assert np.array_equal(neumann3, [
        [0, 0, 0, 0, 0, 0], [2, -1, -2, 1, 0, 0], [-1, 2, 0, -2, 1, 0],
        [0, -1, 2, 0, -2, 1], [0, 0, -1, 2, 1, -2], [0, 0, 0, 0, 0, 0]])
    assert repr(CDiff(4, 0.1)) == "<ClassicalOperator matrix shape=(4, 4)>"
    assert CDiff(3, 0.1, order=2, boundary="periodic").matrix.toarray().tolist() == (
        np.array([[-2, 1, 1], [1, -2, 1], [1, 1, -2]]) / 0.1**2).tolist()


def test_grid_far_too_large_for_a_dense_array_is_built_by_columns():
    m = CDiff(2**18, 0.5, order=4, boundary="neumann").matrix
    assert m.shape == (2**18, 2**18) and m.nnz == 5 * 2**18 - 6
    top = m[:3, :4].toarray() * 0.5**4
    assert np.array_equal(top, [[6, -8, 2, 0], [-4, 7, -4, 1], [1, -4, 6, -4]])


def test_scaling_to_zero_stores_nothing():
    m = CDiff(16, math.inf, order=2).matrix
    assert m.nnz == 0 and m.shape == (16, 16)
    with np.errstate(over="ignore"):
        tiny = CDiff(16, np.float64(1e90), order=4).matrix
    assert tiny.nnz == 0


def test_builder_is_looked_up_on_the_instance_and_stores_nothing():
    calls = []

    class Recorded(CDiff):
        def __build_central__(self, *args):
            calls.append(args)
            return "built"

    op = Recorded(7, 0.2, 3, "central", "neumann")
    assert calls == [(7, 0.2, 3, "neumann")] and op.matrix == "built" and type(op) is Recorded
    plain = CDiff(8, 0.5)
    before = dict(vars(plain))
    assert plain.__build_central__(8, 0.5, order=2, boundary="periodic").shape == (8, 8)
    assert vars(plain) == before == {"matrix": plain.matrix}


def test_algebra_of_builders_is_the_base_class():
    total = CDiff(4, 0.1) + CDiff(4, 0.1, order=2)
    assert type(total) is ClassicalOperator
    assert np.array_equal(total.matrix.toarray(),
                          CDiff(4, 0.1).matrix.toarray() + CDiff(4, 0.1, order=2).matrix.toarray())


def test_replaced_numpy_and_scipy_in_the_module_are_used(module_reads):
    m = CDiff(16, 0.5, order=2).matrix
    assert ("np", "eye") in module_reads and ("sp", "csc_matrix") in module_reads
    assert_same_matrix(m, dense_reference(16, 0.5, order=2))


class OwnDivision(np.float64):
    """A NumPy scalar whose own reflected division NumPy defers to."""

    __array_priority__ = 100
    calls = []

    def __rtruediv__(self, other):
        OwnDivision.calls.append(np.shape(other))
        return np.ones_like(other)


def test_spacing_with_its_own_division_sees_the_dense_array():
    # first order divides by dx itself (the higher orders by a power, a plain float64)
    OwnDivision.calls = []
    dx = OwnDivision(0.5)
    assert dense_reference(16, dx).nnz == 16 * 16
    assert OwnDivision.calls == [(16, 16)]
    OwnDivision.calls = []
    assert_same_outcome((16, dx), {})
    assert OwnDivision.calls == [(16, 16)] * 2


class Boundary(str):
    """A boundary text whose lowering is logged and may run the given code."""

    def __new__(cls, text, log, action=None):
        self = super().__new__(cls, text)
        self.log, self.action = log, action
        return self

    def lower(self):
        self.log.append("lower")
        if self.action:
            self.action()
        return str.lower(self)


@pytest.mark.parametrize("dx", [0.5, 0, math.nan])
def test_boundary_code_runs_once_and_the_module_scipy_is_read_after_it(monkeypatch, dx):
    log = []

    class Recording:
        @staticmethod
        def csc_matrix(a):
            log.append(("csc_matrix", a.shape))
            return sp.csc_matrix(a)

    def replace_scipy():
        monkeypatch.setattr(derivops, "sp", Recording)

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        CDiff(16, dx, order=2, boundary=Boundary("periodic", log))
        assert log == ["lower"]
        log.clear()
        m = CDiff(16, dx, order=2, boundary=Boundary("periodic", log, replace_scipy)).matrix
        assert log == ["lower", ("csc_matrix", (16, 16))]
        assert_same_matrix(m, dense_reference(16, dx, order=2, boundary="periodic"))
