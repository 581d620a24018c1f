"""run: the device state it makes, what it hands to the pipeline and the
result record; the pipeline entry check."""

import numpy as np
import pytest

from zelvane.backend.execution.devrunner import CuCircuitExecutor
from zelvane.backend.execution.executorbase import ExecutionResult


class Recording(CuCircuitExecutor):
    """Stops at the pipeline and records what reaches it."""

    def _execute_sequence_double_buffered(self, gate_sequence, state, *, skip_measurements=False):
        self.received = (gate_sequence, state, skip_measurements)
        return state, {"from": "pipeline"}


@pytest.fixture
def rec(companion):
    return Recording()


def uploads(companion):
    return [c.name for c in companion.calls]


@pytest.mark.parametrize("host, uploaded", [
    ([1, 0, 0, 0], False),
    (np.array([1, 0, 0, 0], dtype=np.complex64), False),
    ([0, 1, 0, 0], True),
    ([-1, 0, 0, 0], True),
    ([1j, 0, 0, 0], True),
    ([1, 0, 0, 0.001], True),
    ([1 + 1e-300j, 0, 0, 0], True),
])
def test_only_an_exact_zero_state_is_made_on_the_device(rec, companion, circuit, host, uploaded):
    result = rec.run(circuit(2, []), host)
    assert uploads(companion) == (["from_numpy"] if uploaded else ["zero_state"])
    state = result.backend_state
    assert state.amplitudes.dtype == np.complex128
    np.testing.assert_array_equal(state.amplitudes, np.asarray(host, dtype=np.complex128))
    if not uploaded:
        assert companion.calls[0].args == (2, "complex128", "gpu")


def test_no_host_state_makes_a_zero_state_of_the_executors_dtype(companion, circuit):
    ex = Recording(dtype=np.complex64, device="cuda:3")
    ex.run(circuit(3, []))
    assert [(c.name, c.args) for c in companion.calls] == [("zero_state", (3, "complex64", "cuda:3"))]


def test_upload_converts_once_and_leaves_the_callers_array_alone(companion, circuit):
    ex = Recording(dtype=np.complex128, device="dev")
    host = np.arange(16, dtype=np.complex64)[::2]  # not contiguous, other dtype
    before = host.copy()
    ex.run(circuit(3, []), host)
    (call,) = companion.named("from_numpy")
    n, sent, device, pinned = call.args
    assert (n, device, pinned) == (3, "dev", True)
    assert sent.dtype == np.complex128 and sent.flags.c_contiguous
    np.testing.assert_array_equal(sent, before)
    np.testing.assert_array_equal(host, before)


def test_contiguous_host_array_of_the_right_type_is_uploaded_as_it_is(rec, companion, circuit):
    host = np.array([0, 1, 0, 0], dtype=np.complex128)
    rec.run(circuit(2, []), host)
    assert companion.named("from_numpy")[0].args[1] is host


@pytest.mark.parametrize("host, size", [([0, 1, 0], 3), (np.zeros(8) + 1, 8), ([], 0)])
def test_a_host_state_of_another_size_is_refused_before_upload(rec, companion, circuit, host, size):
    with pytest.raises(ValueError) as info:
        rec.run(circuit(2, []), host)
    assert str(info.value) == f"quantum_state must have 2**n amplitudes (n = 2), got {size}."
    assert companion.calls == []


def test_two_dimensional_state_of_the_right_size_is_uploaded(rec, companion, circuit):
    rec.run(circuit(2, []), [[1, 0], [0, 0]])
    assert uploads(companion) == ["from_numpy"]


def test_pipeline_receives_the_sequence_state_and_flag(rec, companion, circuit):
    gates = object()
    result = rec.run(circuit(1, gates), skip_measurements="yes")
    seq, state, skip = rec.received
    assert seq is gates and skip == "yes"
    assert type(result) is ExecutionResult
    assert result.backend_state is state and result.classical_results_map == {"from": "pipeline"}


def test_circuit_reads_in_order(rec, companion):
    order = []

    class Seq:
        def data(self):
            order.append("data")
            return []

    class Circ:
        @property
        def gate_sequence(self):
            order.append("gate_sequence")
            return Seq()

        def get_num_qubits(self):
            order.append("get_num_qubits")
            return 1

    rec.run(Circ())
    assert order == ["gate_sequence", "data", "get_num_qubits"]


def test_methods_are_looked_up_on_the_instance(companion, circuit):
    seen = []

    class Hooked(CuCircuitExecutor):
        def _is_zero_state(self, host_state, n):
            seen.append(("zero?", host_state.tolist(), n))
            return True

        def _execute_sequence(self, gate_sequence, device_state, *, skip_measurements=False):
            seen.append(("exec", skip_measurements))
            return [device_state, {1: 0}]

    ex = Hooked()
    result = ex.run(circuit(1, []), [0, 1])
    assert seen == [("zero?", [0j, 1 + 0j], 1), ("exec", False)]
    assert uploads(companion) == ["zero_state"]
    assert result.classical_results_map == {1: 0}
    ex._execute_sequence = lambda *a, **k: (None, {})
    assert ex.run(circuit(1, [])).backend_state is None


@pytest.mark.parametrize("outcome, message", [
    ((1, 2, 3), "too many values to unpack (expected 2)"),
    ([1], "not enough values to unpack (expected 2, got 1)"),
    (iter([1, 2, 3]), "too many values to unpack (expected 2)"),
])
def test_pipeline_result_must_be_a_pair(companion, circuit, outcome, message):
    ex = CuCircuitExecutor()
    ex._execute_sequence = lambda *a, **k: outcome
    with pytest.raises(ValueError) as info:
        ex.run(circuit(1, []))
    assert str(info.value) == message


def test_pipeline_result_of_another_kind(companion, circuit):
    ex = CuCircuitExecutor()
    ex._execute_sequence = lambda *a, **k: 5
    with pytest.raises(TypeError, match="cannot unpack non-iterable int object"):
        ex.run(circuit(1, []))
    ex._execute_sequence = lambda *a, **k: iter([7, {}])
    assert ex.run(circuit(1, [])).backend_state == 7


class Attrs:
    """An object whose attribute reads do what the test says."""

    def __init__(self, **behaviour):
        self._behaviour = behaviour

    def __getattr__(self, name):
        action = self._behaviour.get(name)
        if isinstance(action, BaseException):
            raise action
        if action is None:
            raise AttributeError(name)
        return action


@pytest.mark.parametrize("state, error", [
    (np.zeros(4), TypeError),
    (Attrs(to_numpy=1), TypeError),
    (Attrs(n=1), TypeError),
    (Attrs(n=KeyError("n"), to_numpy=1), KeyError),
    (Attrs(n=1, to_numpy=ZeroDivisionError()), ZeroDivisionError),
])
def test_execute_sequence_checks_the_state(rec, state, error):
    with pytest.raises(error) as info:
        rec._execute_sequence([], state)
    if error is TypeError:
        assert str(info.value) == "CuCircuitExecutor._execute_sequence expects cuvkern.DeviceState."
    assert not hasattr(rec, "received")


def test_execute_sequence_passes_on(rec):
    state = Attrs(n=2, to_numpy=3)
    assert rec._execute_sequence("gates", state, skip_measurements=0) == (state, {"from": "pipeline"})
    assert rec.received == ("gates", state, 0)


@pytest.mark.parametrize("host, n, expected", [
    (np.array([1, 0, 0, 0], dtype=complex), 2, True),
    (np.array([1, 0, 0, 0], dtype=complex), 3, False),
    (np.array([[1, 0], [0, 0]], dtype=complex), 2, False),
    (np.array([1 + 0j]), 0, True),
    (np.array([1, 0, 0, -0.0], dtype=complex), 2, True),
    (np.array([1, 0, np.nan, 0], dtype=complex), 2, False),
])
def test_is_zero_state(rec, host, n, expected):
    assert rec._is_zero_state(host, n) is expected


def test_is_zero_state_stops_early():
    class Probe:
        ndim = 2

        @property
        def size(self):
            raise AssertionError("size read after ndim already decided")

    ex = CuCircuitExecutor.__new__(CuCircuitExecutor)
    assert ex._is_zero_state(Probe(), 2) is False


# ---- evaluation order of NumPy look-ups and executor settings ---------------


class Logged:
    """Wraps an object and logs every attribute read of it."""

    def __init__(self, name, target, log):
        self._name, self._target, self._log = name, target, log

    def __getattr__(self, attr):
        self._log.append(f"{self._name}.{attr}")
        return getattr(self._target, attr)


class LoggedSettings(Recording):
    log = None

    @property
    def dtype(self):
        self.log.append("self.dtype")
        return np.complex128

    @dtype.setter
    def dtype(self, value):
        pass

    @property
    def rng(self):
        self.log.append("self.rng")
        return Logged("rng", self._rng, self.log)

    @rng.setter
    def rng(self, value):
        self._rng = value


class Shift(int):
    """A qubit count that logs its use as a shift count."""

    def __rlshift__(self, other):
        LoggedSettings.log.append("shift")
        return other << int(self)


class Host:
    ndim = 1

    @property
    def size(self):
        LoggedSettings.log.append("size")
        return 4

    def __getitem__(self, key):
        LoggedSettings.log.append("item 0" if key == 0 else "item rest")
        return 1 if key == 0 else np.zeros(3)


@pytest.mark.parametrize("call, expected", [
    (lambda ex, comp, circuit: ex.run(circuit(2, []), [1, 0, 0, 0]),
     ["np.ascontiguousarray", "self.dtype", "np.dtype", "self.dtype", "np.any", "np.dtype", "self.dtype"]),
    (lambda ex, comp, circuit: ex._is_zero_state(Host(), Shift(2)),
     ["size", "shift", "item 0", "np.dtype", "self.dtype", "np.any", "item rest"]),
    (lambda ex, comp, circuit: ex._measure(1, [1, 0], (0,)),
     ["np.array", "self.dtype", "np.argsort", "np.transpose", "np.sum", "np.abs", "np.sum", "np.isfinite",
      "self.rng", "rng.choice", "np.linalg", "np.zeros_like", "np.transpose"]),
    (lambda ex, comp, circuit: ex.sample_terminal(comp.module.DeviceState.zero_state(1), [0], 1),
     ["self.rng", "rng.integers", "np.iinfo", "np.uint64", "np.uint64"]),
])
def test_numpy_and_settings_are_read_in_evaluation_order(companion, circuit, monkeypatch, call, expected):
    import zelvane.backend.execution.devrunner as devrunner

    log = []
    monkeypatch.setattr(LoggedSettings, "log", log)
    ex = LoggedSettings()
    monkeypatch.setattr(devrunner, "np", Logged("np", np, log))
    del log[:]
    call(ex, companion, circuit)
    assert log == expected
