import threading

import numpy as np
import pytest

from zelvane.backend.density_kernels import dmkern

run = dmkern.run_density_operations

X = np.array([[0, 1], [1, 0]], dtype=complex)
H = np.array([[1, 1], [1, -1]], dtype=complex) / np.sqrt(2)


def test_module_surface():
    assert dmkern.__doc__ == "CPU dense density-matrix kernels"
    assert [name for name in vars(dmkern) if not name.startswith("__")] == ["run_density_operations"]
    assert run.__doc__ == (
        "run_density_operations(state: numpy.ndarray, num_qubits: typing.SupportsInt | typing.SupportsIndex, "
        "operations: collections.abc.Iterable) -> None\n"
    )


def test_zero_qubits_keywords_and_numpy_integer(dm):
    rho = np.array([[0.25 + 0.5j]])
    assert run(state=rho, num_qubits=0, operations=[]) is None
    assert rho[0, 0] == 0.25 + 0.5j
    rho = np.diag([1, 0]).astype(np.complex64)
    run(rho, np.int64(1), (g for g in [dm.Gate("x", [0])]))
    assert np.array_equal(rho, np.diag([0, 1]))


def _misaligned(readonly=False, dtype=np.complex128):
    size = 16 * np.dtype(dtype).itemsize + 1
    buffer = bytes(size) if readonly else bytearray(size)
    return np.frombuffer(buffer, dtype=dtype, offset=1, count=16).reshape(4, 4)


def _readonly():
    state = np.eye(4, dtype=complex)
    state.setflags(write=False)
    return state


# (state, num_qubits, operations, exception, message); the first failing check decides.
ARGUMENT_CASES = {
    "state not an array": (lambda: [[1, 0], [0, 0]], 1, [], TypeError, "incompatible function arguments"),
    "float qubit count": (lambda: np.eye(4, dtype=complex), 2.0, [], TypeError, "incompatible function arguments"),
    "qubit count beyond 64 bits": (lambda: np.eye(4, dtype=complex), 2**64, [], TypeError, "incompatible"),
    "operations not iterable": (lambda: np.eye(4, dtype=complex), 2, 5, TypeError, "incompatible function arguments"),
    "negative qubit count": (lambda: np.eye(1, dtype=complex), -1, [], RuntimeError, r"num_qubits must be in range \[0, 30\]"),
    "31 qubits": (lambda: np.eye(1, dtype=complex), 31, [], RuntimeError, r"num_qubits must be in range \[0, 30\]"),
    "square of wrong side": (lambda: np.eye(4, dtype=complex), 1, [], RuntimeError, r"state shape must be \(2\*\*n, 2\*\*n\)"),
    "flat": (lambda: np.zeros(16, dtype=complex), 2, [], RuntimeError, r"state shape must be \(2\*\*n, 2\*\*n\)"),
    "wrong shape and Fortran order": (lambda: np.asfortranarray(np.ones((4, 2), complex)), 2, [], RuntimeError, "state shape"),
    "Fortran order": (lambda: np.asfortranarray(np.eye(4, dtype=complex)), 2, [], RuntimeError, "state must be C-contiguous"),
    "read-only": (_readonly, 2, [], RuntimeError, "state must be writable"),
    "read-only and misaligned": (lambda: _misaligned(readonly=True), 2, [], RuntimeError, "state must be writable"),
    "misaligned": (_misaligned, 2, [], RuntimeError, "state must be aligned"),
    "misaligned float64": (lambda: _misaligned(dtype=np.float64), 2, [], RuntimeError, "state must be aligned"),
    "float64": (lambda: np.eye(4), 2, [], RuntimeError, "unsupported state dtype: expected complex64 or complex128"),
    "byte-swapped complex": (lambda: np.eye(4, dtype=">c16"), 2, [], RuntimeError, "unsupported state dtype"),
}


@pytest.mark.parametrize("case", ARGUMENT_CASES.values(), ids=ARGUMENT_CASES.keys())
def test_argument_checks(case):
    make_state, num_qubits, operations, exception, message = case
    state = make_state()
    before = np.array(state, copy=True)
    with pytest.raises(exception, match=message):
        run(state, num_qubits, operations)
    assert np.array_equal(np.asarray(state), before)


def test_dtype_is_examined_after_every_operation_is_parsed(dm):
    wrong_kind = dm.Kraus([0], np.array([np.eye(2)]))
    wrong_kind.operation_kind = "Kraus"
    with pytest.raises(RuntimeError, match="^unsupported density operation kind 'Kraus'$"):
        run(np.eye(4), 2, [dm.Gate("x", [0]), wrong_kind])


class Boom(Exception):
    pass


def _raising_property(name):
    def get(self):
        raise Boom(name)

    return property(get)


def _object(**attributes):
    """An operation object; property values become properties of its class."""
    cls = type("Op", (), {k: v for k, v in attributes.items() if isinstance(v, property)})
    obj = cls()
    for key, value in attributes.items():
        if not isinstance(value, property):
            setattr(obj, key, value)
    return obj


def _gate(dm, without=(), **changes):
    attributes = dict(vars(dm.Gate("h", [0])), **changes)
    return _object(**{k: v for k, v in attributes.items() if k not in without})


def _kraus(dm, **changes):
    return _object(**dict(vars(dm.Kraus([0], np.array([np.eye(2)]))), **changes))


def _failing_iteration(dm):
    yield dm.Gate("x", [0])
    raise Boom("generator")


# Faulty operations behind a valid one: the parse refuses them before anything is applied.
PARSE_CASES = {
    "kind spelled otherwise": (lambda dm: _kraus(dm, operation_kind="Kraus"), RuntimeError, "^unsupported density operation kind 'Kraus'$"),
    "kind with blanks": (lambda dm: _kraus(dm, operation_kind=" kraus"), RuntimeError, "kind ' kraus'"),
    "no Kraus matrices": (lambda dm: _kraus(dm, kraus_matrices=np.zeros((0, 2, 2))), RuntimeError, r"^Kraus matrices must have shape \(count, dimension, dimension\)$"),
    "non-square Kraus": (lambda dm: _kraus(dm, kraus_matrices=np.zeros((2, 2, 3))), RuntimeError, "Kraus matrices must have shape"),
    "one Kraus matrix without count": (lambda dm: _kraus(dm, kraus_matrices=np.eye(2)), RuntimeError, "Kraus matrices must have shape"),
    "ragged Kraus list": (lambda dm: _kraus(dm, kraus_matrices=[[[1, 0], [0]]]), ValueError, "inhomogeneous|sequence"),
    "channel name None": (lambda dm: _kraus(dm, channel_name=None), RuntimeError, "'channel_name' of type 'NoneType'"),
    "Kraus target a bare integer": (lambda dm: _kraus(dm, target=0), RuntimeError, "'target' of type 'int'"),
    "gate target a bare integer": (lambda dm: _gate(dm, target=0), RuntimeError, "'target' of type 'int'"),
    "gate target of floats": (lambda dm: _gate(dm, target=[0.0]), RuntimeError, "'target' of type 'list'"),
    "control a string": (lambda dm: _gate(dm, control="0"), RuntimeError, "'control' of type 'str'"),
    "id None": (lambda dm: _gate(dm, id=None), RuntimeError, "'id' of type 'NoneType'"),
    "bare parameter": (lambda dm: _gate(dm, parameter=0.5), RuntimeError, "'parameter' of type 'float'"),
    "parameter of strings": (lambda dm: _gate(dm, parameter=["0.5"]), RuntimeError, "'parameter' of type 'list'"),
    "flag without truth value": (lambda dm: _gate(dm, has_stored_matrix=[]), RuntimeError, "'has_stored_matrix' of type 'list'"),
    "stored matrix not square": (lambda dm: _gate(dm, has_stored_matrix=True, stored_matrix=np.zeros((2, 3))), RuntimeError, "^operation matrix must be square$"),
    "stored matrix one-dimensional": (lambda dm: _gate(dm, has_stored_matrix=True, stored_matrix=np.zeros(4)), RuntimeError, "operation matrix must be square"),
    "missing control": (lambda dm: _gate(dm, without=["control"]), AttributeError, "control"),
    "missing kraus_matrices": (lambda dm: _object(operation_kind="kraus", target=(0,)), AttributeError, "kraus_matrices"),
    "property raises": (lambda dm: _gate(dm, control_state=_raising_property("state")), Boom, "state"),
}


@pytest.mark.parametrize("case", PARSE_CASES.values(), ids=PARSE_CASES.keys())
@pytest.mark.parametrize("dtype", [np.complex64, np.float64])
def test_parse_errors_apply_nothing(dm, case, dtype):
    make, exception, message = case
    rho = np.diag([1, 0, 0, 0]).astype(dtype)
    with pytest.raises(exception, match=message):
        run(rho, 2, [dm.Gate("x", [0]), make(dm)])
    assert np.array_equal(rho, np.diag([1, 0, 0, 0]))


def test_generator_errors_propagate_and_apply_nothing(dm):
    rho = np.diag([1, 0]).astype(complex)
    with pytest.raises(Boom, match="generator"):
        run(rho, 1, _failing_iteration(dm))
    assert np.array_equal(rho, np.diag([1, 0]))


# Forms of the gate attributes that convert; each case is an x on qubit 0.
ACCEPTED_GATES = {
    "tuple target": dict(target=(0,)),
    "range target": dict(target=range(1)),
    "numpy target": dict(target=np.array([0])),
    "set target": dict(target={0}),
    "dict keys target": dict(target={0: "q"}.keys()),
    "generator target": dict(target=(q for q in [0])),
    "numpy control": dict(target=[0], control=np.array([1], dtype=np.int8), control_state=[np.int64(0)]),
    "bytes id": dict(id=b"x"),
    "bytearray id": dict(id=bytearray(b"cx"), control=[1], control_state=[0]),
    "empty parameter tuple": dict(parameter=()),
    "flag None": dict(has_stored_matrix=None, stored_matrix=_raising_property("never read")),
    "flag numpy false": dict(has_stored_matrix=np.False_),
    "flag zero": dict(has_stored_matrix=0),
    "stored matrix as nested list": dict(id="h", has_stored_matrix=np.True_, stored_matrix=[[0, 1], [1, 0]]),
    "stored matrix of ints": dict(id="h", has_stored_matrix=1, stored_matrix=np.array([[0, 1], [1, 0]])),
}


@pytest.mark.parametrize("changes", ACCEPTED_GATES.values(), ids=ACCEPTED_GATES.keys())
def test_accepted_gate_attribute_forms(dm, changes):
    gate = _object(**dict(vars(dm.Gate("x", [0])), **changes))
    rho = np.diag([1, 0, 0, 0]).astype(complex)
    run(rho, 2, [gate])
    assert np.array_equal(rho, np.diag([0, 1, 0, 0]))


@pytest.mark.parametrize(
    "matrices",
    [
        [[[0.8, 0], [0, 0.8]], [[0, 0.6], [0.6, 0]]],
        np.array([[[0.8, 0], [0, 0.8]], [[0, 0.6], [0.6, 0]]], dtype=np.float64),
        np.asfortranarray(np.array([[[0.8, 0], [0, 0.8]], [[0, 0.6], [0.6, 0]]], dtype=np.complex64)),
    ],
    ids=["nested list", "float64", "Fortran complex64"],
)
def test_kraus_matrices_are_cast(dm, matrices):
    rho = np.diag([1, 0]).astype(complex)
    run(rho, 1, [dm.Kraus([0], matrices)])
    assert np.allclose(rho, np.diag([0.64, 0.36]))


def test_operation_kind_property_that_raises_makes_a_gate(dm):
    gate = _object(**dict(vars(dm.Gate("x", [0])), operation_kind=_raising_property("kind")))
    rho = np.diag([1, 0]).astype(complex)
    run(rho, 1, [gate])
    assert np.array_equal(rho, np.diag([0, 1]))


def test_records_do_not_refer_to_the_operation_objects(dm):
    matrix = H.copy()
    first = dm.Gate("h", [0], matrix=matrix)

    def change_first():
        matrix[:] = X
        first.target = (1,)
        return None

    second = _object(**dict(vars(dm.Gate("z", [1])), parameter=property(lambda self: change_first())))
    rho = np.diag([1, 0, 0, 0]).astype(complex)
    run(rho, 2, [first, second])
    assert np.allclose(rho[:2, :2], 0.5) and not rho[2:].any() and not rho[:, 2:].any()


def test_operations_before_a_failing_one_stay_applied(dm):
    rho = np.diag([1, 0, 0, 0]).astype(complex)
    operations = [
        dm.Gate("x", [0]),
        dm.Gate("x", [1]),
        dm.Gate("x", [2]),  # out of range: fails at run time, after the parse
        dm.Gate("x", [0]),
        dm.Gate("x", [1]),
    ]
    with pytest.raises(RuntimeError, match="^invalid or duplicate target qubit$"):
        run(rho, 2, operations)
    assert np.array_equal(rho, np.diag([0, 0, 0, 1]))


class _Mutator:
    """A gate whose `parameter` property changes the state array while the parse runs."""

    def __init__(self, state, change):
        self.id, self.target, self.control, self.control_state = "x", (0,), (), ()
        self.has_stored_matrix = False
        self._state, self._change = state, change

    @property
    def parameter(self):
        self._change(self._state)
        return None


@pytest.mark.parametrize(
    "change, message",
    [
        (lambda s: s.setflags(write=False), "state must be writable"),
        (lambda s: setattr(s, "shape", (16,)), "state shape must be"),
        (lambda s: setattr(s, "dtype", np.complex64), "state shape must be"),
    ],
    ids=["made read-only", "reshaped", "reinterpreted"],
)
def test_state_changed_during_the_parse_is_checked_again(change, message):
    rho = np.diag([1, 0, 0, 0]).astype(complex)
    before = rho.copy()
    with pytest.raises(RuntimeError, match=message):
        run(rho, 2, [_Mutator(rho, change)])
    assert np.array_equal(rho.view(np.complex128).reshape(4, 4), before)


def test_interpreter_lock_is_released_during_the_run(dm):
    n = 10
    rho = np.zeros((2**n, 2**n), dtype=complex)
    started, finished = threading.Event(), threading.Event()
    # The last item's attribute read marks the end of the parse.
    marker = _object(**dict(vars(dm.Gate("x", [0])), parameter=property(lambda self: started.set())))
    operations = [dm.Gate("swap", [q, q + 1], control=[q + 2]) for q in range(n - 2)] * 4 + [marker]

    def worker():
        run(rho, n, operations)
        finished.set()

    thread = threading.Thread(target=worker)
    thread.start()
    started.wait()
    spins = 0
    while not finished.is_set():
        spins += 1
    thread.join()
    # Holding the lock for the run would leave this thread no turn until it returned.
    assert spins > 1000
