import collections
import importlib.util
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from helpers.density_results import FreeState, basis_projector, random_rho, result_of, with_diagonal
from zelvane.backend.density_matrix import result as result_module
from zelvane.backend.density_matrix.result import DensityMatrixResult
from zelvane.backend.density_matrix.state import DensityMatrixState

SUBCLASS_NOTE = ". Subclasses of built-in types are refused."


def arg_error(arg, expected, got, note=""):
    return f"Argument '{arg}' has incorrect type (expected {expected}, got {got}){note}"


@pytest.fixture
def state():
    return DensityMatrixState(basis_projector(1, 0))


# --- module and class -----------------------------------------------------------------


def test_module_and_class_shape():
    assert result_module.__doc__ == "User-facing result queries for dense density matrices."
    assert DensityMatrixResult.__module__ == "zelvane.backend.density_matrix.result"
    assert DensityMatrixResult.__qualname__ == "DensityMatrixResult"
    assert DensityMatrixResult.__bases__ == (object,)
    assert DensityMatrixResult.__doc__ == "Query interface backed by one authoritative ``DensityMatrixState``."
    assert DensityMatrixResult.__slots__ == ("_backend_state", "_classical_results_map", "_counts", "_shots",
                                             "_classical_registers")
    members = [name for name in vars(DensityMatrixResult) if not name.startswith("_") or name in
               ("__init__", "_positive_trace", "__repr__")]
    assert members == ["__init__", "backend_state", "classical_results_map", "counts", "shots",
                       "classical_registers", "state", "num_qubits", "trace", "purity", "probabilities",
                       "probability", "marginal_probabilities", "expectation", "_positive_trace", "__repr__"]
    assert result_module.np is np


def test_annotations_are_strings_on_each_member(state):
    D = DensityMatrixResult
    assert D.__init__.__annotations__ == {
        "backend_state": "DensityMatrixState", "classical_results_map": "dict[int, int] | None",
        "counts": "dict[str, int] | None", "shots": "int", "classical_registers": "dict[str, list[int]] | None"}
    getters = {"backend_state": "DensityMatrixState", "classical_results_map": "dict[int, int]",
               "counts": "dict[str, int]", "shots": "int", "classical_registers": "dict[str, list[int]] | None",
               "state": "np.ndarray", "num_qubits": "int", "trace": "complex", "purity": "float",
               "probabilities": "dict[str, float]"}
    for name, text in getters.items():
        assert getattr(D, name).fget.__annotations__ == {"return": text}, name
    assert D.counts.fset.__annotations__ == {"value": "dict[str, int]", "return": "None"}
    assert D.shots.fset.__annotations__ == {"value": "int", "return": "None"}
    assert D.classical_registers.fset.__annotations__ == {"return": "None"}
    for name in ("backend_state", "classical_results_map", "state", "num_qubits", "trace", "purity"):
        assert getattr(D, name).fset is None
    assert D.probability.__annotations__ == {"bitstring": "str", "return": "float"}
    assert D.marginal_probabilities.__annotations__ == {"threshold": "float", "return": "dict[str, float]"}
    assert D.expectation.__annotations__ == {"return": "complex"}
    assert D._positive_trace.__annotations__ == {"return": "float"}
    assert D.__repr__.__annotations__ == {"return": "str"}
    r = DensityMatrixResult(state)
    assert r.probability.__annotations__ == {"bitstring": "str", "return": "float"}
    assert D.expectation.__qualname__ == "DensityMatrixResult.expectation"


def test_second_initialisation_is_refused():
    spec = importlib.util.find_spec("zelvane.backend.density_matrix.result")
    fresh = importlib.util.module_from_spec(spec)
    with pytest.raises(RuntimeError) as info:
        spec.loader.exec_module(fresh)
    assert str(info.value) == "Module 'result' has already been imported. Re-initialisation is not supported."
    assert sys.modules["zelvane.backend.density_matrix.result"] is result_module


def test_load_binds_outside_names_and_fails_on_a_missing_one():
    code = textwrap.dedent(
        """
        import sys
        sys.modules["zelvane.backend.observable"] = None
        try:
            import zelvane.backend.density_matrix.result
        except ImportError as exc:
            print(type(exc).__name__)
        del sys.modules["zelvane.backend.observable"]
        from zelvane.backend.density_matrix import result
        from zelvane.backend import observable
        from zelvane.backend.execution import validation
        from zelvane.backend.density_matrix import state
        print(result.observable_to_local_operators is observable.observable_to_local_operators,
              result.parse_observable_term is observable.parse_observable_term,
              result.normalize_qubits is validation.normalize_qubits,
              result.validate_probability_bitstring is validation.validate_probability_bitstring,
              result.DensityMatrixState is state.DensityMatrixState)
        """)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["ModuleNotFoundError", "True", "True", "True", "True", "True"]


def test_the_class_outlives_its_module_object():
    # Dropped from sys.modules and its package, the module object goes; the
    # class, still held, keeps reading the outside names at each call.
    code = textwrap.dedent(
        """
        import gc, sys
        import numpy as np
        import zelvane.backend.density_matrix as package
        from zelvane.backend.density_matrix.result import DensityMatrixResult
        from zelvane.backend.density_matrix.state import DensityMatrixState
        del sys.modules["zelvane.backend.density_matrix.result"], package.result
        gc.collect()
        filler = [{"k": i} for i in range(10000)]
        r = DensityMatrixResult(DensityMatrixState(np.diag([0.25, 0.75]).astype(complex)))
        print(r.probability("1"), r.marginal_probabilities(), r.expectation("Z"))
        """)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "0.75 {'0': 0.25, '1': 0.75} (-0.5+0j)"


def test_recursion_through_the_queries_ends_in_recursion_error_under_a_raised_limit():
    # Each nested query is a native call costing C stack, which a raised
    # recursion limit does not enlarge: a term list holding itself and
    # outside functions that call a query again end in RecursionError, and
    # honest nesting still works afterwards.
    code = textwrap.dedent(
        """
        import sys
        import numpy as np
        from zelvane.backend.density_matrix import result as module
        from zelvane.backend.density_matrix.result import DensityMatrixResult
        from zelvane.backend.density_matrix.state import DensityMatrixState
        sys.setrecursionlimit(1_000_000)
        r = DensityMatrixResult(DensityMatrixState(np.diag([0.25, 0.75]).astype(complex)))
        terms = []
        terms.append((1.0, terms))
        loops = [  # (outside name, what it is replaced by, the query)
            ("parse_observable_term", module.parse_observable_term, lambda: r.expectation(terms)),
            ("observable_to_local_operators", lambda o, qubits=None, num_qubits=None: r.expectation(o),
             lambda: r.expectation("Z")),
            ("normalize_qubits", lambda qubits, n: r.marginal_probabilities(qubits), lambda: r.probability("0")),
            ("validate_probability_bitstring", lambda bits, qubits: r.probability(bits), lambda: r.probability("0")),
        ]
        for name, replacement, query in loops:
            kept = getattr(module, name)
            setattr(module, name, replacement)
            try:
                query()
            except RecursionError:
                print("RecursionError")
            setattr(module, name, kept)
        nested = [(1.0, "Z")]
        for _ in range(300):
            nested = [(1.0, nested)]
        print(r.expectation(nested), r.probability("1"))
        """)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["RecursionError"] * 4 + ["(-0.5+0j)", "0.75"]


# --- construction ----------------------------------------------------------------------


def test_defaults_and_storage(state):
    r = DensityMatrixResult(state)
    assert r.backend_state is state and r._backend_state is state
    assert r.classical_results_map == {} and r.counts == {}
    assert r.shots == 1 and r.classical_registers is None
    assert r.counts is not r.classical_results_map


def test_dicts_are_copied_or_fresh_but_registers_are_held(state):
    counts, results, registers, empty = {"0": 3, "1": 5}, {0: 1}, {"c": [0]}, {}
    r = DensityMatrixResult(state, results, counts, 7, registers)
    counts["0"] = 99
    results.clear()
    registers["d"] = [1]
    assert r.counts == {"0": 3, "1": 5} and list(r.counts) == ["0", "1"]
    assert r.classical_results_map == {0: 1}
    assert r.classical_registers is registers and "d" in r.classical_registers
    r2 = DensityMatrixResult(backend_state=state, counts=empty, classical_results_map=empty)
    assert r2.counts == {} and r2.counts is not empty and r2.classical_results_map is not empty
    # The accessors hand out the stored dict itself.
    r.counts["2"] = 1
    assert r.counts["2"] == 1


@pytest.mark.parametrize("given, stored", [(2.9, 2), (True, 1), (-3, -3), (0, 0), (np.int64(4), 4),
                                           (np.float32(-1.5), -1), (10 ** 30, 10 ** 30)])
def test_shots_take_int_of_any_number(state, given, stored):
    r = DensityMatrixResult(state, shots=given)
    assert type(r.shots) is int and r.shots == stored
    r.shots = given
    assert type(r._shots) is int and r.shots == stored


@pytest.mark.parametrize("given, error, message", [
    ("3", TypeError, arg_error("{arg}", "int", "str")),
    (None, TypeError, arg_error("{arg}", "int", "NoneType")),
    ([1], TypeError, arg_error("{arg}", "int", "list")),
    (float("nan"), ValueError, "cannot convert float NaN to integer"),
    (float("inf"), OverflowError, "cannot convert float infinity to integer"),
    (1j, TypeError, "int() argument must be a string, a bytes-like object or a real number, not 'complex'"),
])
def test_shots_refusals(state, given, error, message):
    with pytest.raises(error) as info:
        DensityMatrixResult(state, shots=given)
    assert str(info.value) == message.format(arg="shots")
    r = DensityMatrixResult(state, shots=5)
    with pytest.raises(error) as info:
        r.shots = given
    assert str(info.value) == message.format(arg="value")
    assert r.shots == 5


@pytest.mark.parametrize("arg", ["classical_results_map", "counts", "classical_registers"])
@pytest.mark.parametrize("value, got, note", [
    ([], "list", ""),
    ("x", "str", ""),
    (collections.OrderedDict(), "OrderedDict", SUBCLASS_NOTE),
    (collections.defaultdict(int), "defaultdict", SUBCLASS_NOTE),
])
def test_dict_arguments_must_be_exact_dicts(state, arg, value, got, note):
    with pytest.raises(TypeError) as info:
        DensityMatrixResult(state, **{arg: value})
    assert str(info.value) == arg_error(arg, "dict", got, note)


def test_argument_checks_run_in_order_before_the_state_test(state):
    cases = [
        (dict(backend_state=1, shots="x", counts=[]), arg_error("shots", "int", "str")),
        (dict(backend_state=1, classical_results_map=[], counts=[]),
         arg_error("classical_results_map", "dict", "list")),
        (dict(backend_state=1, counts=[], classical_registers=[]), arg_error("counts", "dict", "list")),
        (dict(backend_state=1, classical_registers=[]), arg_error("classical_registers", "dict", "list")),
        (dict(backend_state=random_rho(1)), "backend_state must be a DensityMatrixState."),
    ]
    for kwargs, message in cases:
        with pytest.raises(TypeError) as info:
            DensityMatrixResult(**kwargs)
        assert str(info.value) == message


def test_state_test_is_isinstance_against_the_module_name(state, monkeypatch):
    class Other:
        pass

    assert DensityMatrixResult(FreeState(None)).backend_state is not None  # subclasses pass
    monkeypatch.setattr(result_module, "DensityMatrixState", Other)
    other = Other()
    assert DensityMatrixResult(other).backend_state is other
    with pytest.raises(TypeError, match="backend_state must be a DensityMatrixState."):
        DensityMatrixResult(state)


@pytest.mark.parametrize("call, message", [
    (lambda s: DensityMatrixResult(), "DensityMatrixResult.__init__() missing 1 required positional argument: "
                                      "'backend_state'"),
    (lambda s: DensityMatrixResult(s, None, None, 1, None, 6),
     "DensityMatrixResult.__init__() takes from 2 to 6 positional arguments but 7 were given"),
    (lambda s: DensityMatrixResult(s, count={}), "DensityMatrixResult.__init__() got an unexpected keyword "
                                                 "argument 'count'"),
    (lambda s: DensityMatrixResult(s, backend_state=s), "DensityMatrixResult.__init__() got multiple values for "
                                                        "argument 'backend_state'"),
    (lambda s: DensityMatrixResult(s).probability("0", None, 0),
     "DensityMatrixResult.probability() takes from 2 to 3 positional arguments but 4 were given"),
    (lambda s: DensityMatrixResult(s).marginal_probabilities(limit=0),
     "DensityMatrixResult.marginal_probabilities() got an unexpected keyword argument 'limit'"),
    (lambda s: DensityMatrixResult(s).expectation(), "DensityMatrixResult.expectation() missing 1 required "
                                                     "positional argument: 'observable'"),
    (lambda s: DensityMatrixResult(s)._positive_trace(1),
     "DensityMatrixResult._positive_trace() takes 1 positional argument but 2 were given"),
])
def test_wrong_calls_are_refused_in_the_interpreters_words(state, call, message):
    with pytest.raises(TypeError) as info:
        call(state)
    assert str(info.value) == message


# --- accessors ---------------------------------------------------------------------------


def test_counts_setter_stores_the_dict_itself_and_refuses_others(state):
    r = DensityMatrixResult(state, counts={"0": 1})
    d = {"1": 2}
    r.counts = d
    assert r.counts is d
    for value, got, note in [(None, "NoneType", ""), (collections.OrderedDict(), "OrderedDict", SUBCLASS_NOTE)]:
        with pytest.raises(TypeError) as info:
            r.counts = value
        assert str(info.value) == arg_error("value", "dict", got, note)
    assert r.counts is d


def test_registers_setter_stores_anything_and_the_getter_reports_it(state):
    r = DensityMatrixResult(state)
    r.classical_registers = [1, 2]
    assert r._classical_registers == [1, 2]
    with pytest.raises(TypeError) as info:
        r.classical_registers
    assert str(info.value) == "Expected dict, got list"
    r.classical_registers = None
    assert r.classical_registers is None


def test_getters_check_what_direct_slot_writes_left(state):
    r = DensityMatrixResult(state)
    r._counts = collections.OrderedDict()
    r._classical_results_map = None
    with pytest.raises(TypeError, match="^Expected dict, got OrderedDict$"):
        r.counts
    assert r.classical_results_map is None
    for stored, read in [(None, None), (2.7, 2), (np.int8(3), 3), (True, 1)]:
        r._shots = stored
        assert r.shots == read and (read is None or type(r.shots) is int)
    r._shots = "3"
    with pytest.raises(TypeError) as info:
        r.shots
    assert str(info.value) == "Expected int, got str"


def test_num_qubits_follows_the_int_result_rule():
    for given, read in [(3, 3), (None, None), (2.0, 2), (np.int64(5), 5)]:
        assert DensityMatrixResult(FreeState(None, num_qubits=given)).num_qubits == read
    with pytest.raises(TypeError) as info:
        DensityMatrixResult(FreeState(None, num_qubits="2")).num_qubits
    assert str(info.value) == "Expected int, got str"


def test_slots_only_and_read_only_members(state):
    r = DensityMatrixResult(state)
    for name in ("state", "trace", "backend_state", "num_qubits", "purity", "probabilities", "other", "__dict__"):
        with pytest.raises(AttributeError):
            setattr(r, name, 1)
    assert not hasattr(r, "__dict__") and not hasattr(r, "__weakref__")


def test_repr_uses_the_class_name_and_the_state_repr(state):
    class Sub(DensityMatrixResult):
        pass

    assert repr(DensityMatrixResult(state)) == f"DensityMatrixResult(backend_state={state!r})"
    assert repr(Sub(state)).startswith("Sub(backend_state=DensityMatrixState(")


# --- state-derived values --------------------------------------------------------------


@pytest.mark.parametrize("dtype", [np.complex64, np.complex128])
@pytest.mark.parametrize("n", [0, 1, 3])
def test_trace_and_purity_against_numpy(dtype, n):
    rho = random_rho(n, dtype, seed=n, scale=2.0)
    rho[0, 0] += 0.25j
    r = result_of(rho)
    ref_trace = np.trace(rho.astype(np.complex128))
    ref_purity = np.sum(np.abs(rho.astype(np.complex128)) ** 2)
    tol = 1e-6 if dtype == np.complex64 else 1e-13
    assert type(r.trace) is complex and abs(r.trace - ref_trace) <= tol * abs(ref_trace)
    assert type(r.purity) is float and abs(r.purity - ref_purity) <= tol * ref_purity
    if dtype == np.complex64:  # a single-precision value, as the array's own precision gives
        assert np.float32(r.purity) == r.purity and np.complex64(r.trace) == r.trace


@pytest.mark.parametrize("n", [1, 2, 3])
def test_purity_of_pure_and_mixed_states(n):
    dim = 1 << n
    assert result_of(basis_projector(n, dim - 1)).purity == 1.0
    mixed = np.eye(dim, dtype=np.complex128) / dim
    assert result_of(mixed).purity == pytest.approx(1 / dim, rel=1e-14)
    assert result_of(2 * mixed).purity == pytest.approx(4 / dim, rel=1e-14)


def test_trace_of_a_strided_view_reads_the_view():
    big = random_rho(3, seed=4)
    view = big[::2, ::2].T  # not contiguous
    r = DensityMatrixResult(FreeState(view, num_qubits=2, dtype=view.dtype))
    assert r.trace == pytest.approx(complex(np.trace(view)), rel=1e-14)
    assert r.purity == pytest.approx(float(np.sum(np.abs(view) ** 2)), rel=1e-14)


@pytest.mark.parametrize("matrix", [
    np.arange(9, dtype=np.float64).reshape(3, 3),
    np.eye(4, dtype=">c16"),
    [[1, 2], [3, 4j]],
    np.eye(2, dtype=np.complex64)[None],
])
def test_trace_and_purity_of_other_arrays_follow_numpy(matrix):
    def outcome(fn):
        try:
            return fn()
        except Exception as exc:
            return type(exc), str(exc)

    r = DensityMatrixResult(FreeState(matrix))
    assert outcome(lambda: r.trace) == outcome(lambda: complex(np.trace(matrix)))
    assert outcome(lambda: r.purity) == outcome(lambda: float(np.real(np.sum(np.abs(matrix) ** 2))))


@pytest.mark.parametrize("dtype, diagonal, passes", [
    (np.complex64, [0.5, 0.5 + 5e-7j], True),
    (np.complex64, [0.5, 0.5 + 2e-6j], False),
    (np.complex64, [0.5, 0.5 - 2e-6j], False),
    (np.complex128, [0.5, 0.5 + 1e-13j], True),
    (np.complex128, [0.5, 0.5 + 1e-11j], False),
    (np.complex128, [0.5, 0.5 - 1e-11j], False),
    (np.complex128, [1 + 1e-12j], True),  # equal to the tolerance passes
    (np.complex128, [0.5, 0.5 + complex(0, float("nan"))], False),
])
def test_positive_trace_tolerance_on_the_imaginary_part(dtype, diagonal, passes):
    r = result_of(with_diagonal(diagonal, dtype))
    if passes:
        assert r._positive_trace() == 1.0 and type(r._positive_trace()) is float
    else:
        with pytest.raises(RuntimeError) as info:
            r._positive_trace()
        assert str(info.value) == "Cannot query a density matrix with non-positive trace."


@pytest.mark.parametrize("real", [0.0, -0.5, float("nan"), float("inf"), float("-inf")])
def test_positive_trace_refuses_real_parts(real):
    r = result_of(with_diagonal([real, 0]))
    assert r.trace == complex(real, 0) or np.isnan(real)
    with pytest.raises(RuntimeError, match="^Cannot query a density matrix with non-positive trace.$"):
        r._positive_trace()


def test_trace_reports_what_positive_trace_refuses():
    r = result_of(with_diagonal([1, 0.5j]))
    assert r.trace == 1 + 0.5j
    with pytest.raises(RuntimeError):
        r._positive_trace()


def test_tolerance_follows_the_states_dtype_attribute():
    # complex128 values, but a state claiming complex64 gets the wider tolerance.
    rho = with_diagonal([1, 5e-7j])
    assert DensityMatrixResult(FreeState(rho, 1, np.dtype(np.complex64)))._positive_trace() == 1.0
    for claimed in (np.dtype(np.complex128), "complex128", None):
        with pytest.raises(RuntimeError):
            DensityMatrixResult(FreeState(rho, 1, claimed))._positive_trace()


def test_positive_trace_works_through_an_overriding_trace():
    class Sub(DensityMatrixResult):
        __slots__ = ()
        trace = property(lambda self: np.complex64(2 + 1e-7j))

    assert Sub(FreeState(None, dtype=np.dtype(np.complex64)))._positive_trace() == pytest.approx(2.0)
    with pytest.raises(RuntimeError):
        Sub(FreeState(None, dtype=np.dtype(np.complex128)))._positive_trace()


def test_read_counts(counting):
    r, calls = counting(random_rho(2))
    r.state
    r.trace
    r.purity
    assert calls == {"to_numpy": 3, "num_qubits": 0, "dtype": 0}
    r._positive_trace()
    assert calls == {"to_numpy": 4, "num_qubits": 0, "dtype": 1}
    r.num_qubits
    repr(r)
    assert calls == {"to_numpy": 4, "num_qubits": 1, "dtype": 1}


def test_members_reach_each_other_through_the_instance():
    seen = []

    class Sub(DensityMatrixResult):
        __slots__ = ()

        @property
        def backend_state(self):
            seen.append("backend_state")
            return DensityMatrixResult.backend_state.fget(self)

    r = Sub(DensityMatrixState(random_rho(1)))
    r.state, r.num_qubits, repr(r), r._positive_trace()
    assert seen == ["backend_state"] * 5  # _positive_trace: trace → state, then dtype
