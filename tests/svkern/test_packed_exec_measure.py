"""Measurements in packed stores: the callback protocol of the executor and the
measurement queries of the store."""

import numpy as np
import pytest

from zelvane.backend.cgates import svkern
from helpers.packed import fields, store_of

Store = svkern.GateChainPackedNative
run = svkern.execute_gate_sequence_packed


def measure(*pairs):
    """Measurement of qubits into classical bits, given as (qubit, clbit) pairs."""
    return fields("measure", tuple(q for q, _ in pairs), classical=tuple(c for _, c in pairs))


def basis(n, index, dtype=np.complex128):
    psi = np.zeros(1 << n, dtype)
    psi[index] = 1
    return psi


class Recorder:
    """Callback that records its calls and answers from a list of replies."""

    def __init__(self, *replies):
        self.calls = []
        self.replies = list(replies)

    def __call__(self, state, qubits, clbits):
        self.calls.append((state, qubits, clbits, state.copy()))
        reply = self.replies.pop(0) if self.replies else None
        return reply(state) if callable(reply) else (state, {})


def test_callback_sees_current_state_and_mapped_qubits():
    child = store_of(fields("x", (1,)), measure((1, 7), (0, 3)))
    store = store_of(fields("x", (0,)), fields("block", (4, 6), block=child))
    psi = basis(7, 0)
    callback = Recorder()
    state, results = run(7, psi, store, callback)
    assert state is psi and results == {}
    ((seen, qubits, clbits, snapshot),) = callback.calls
    assert seen is psi
    assert (qubits, clbits) == ((6, 4), (7, 3))
    assert type(qubits[0]) is int and type(clbits[0]) is int
    assert snapshot[0b1000001] == 1  # x on 0 and on 6 ran before the measurement


@pytest.mark.parametrize("replies, expected", [
    ([lambda s: [s, {0: 1}]], {0: 1}),
    ([lambda s: (s, {"m": 0}), lambda s: (s, {"m": 1, "k": 2})], {"m": 1, "k": 2}),
    ([lambda s: (s, [("a", 1), ("b", 2)]), lambda s: (s, [("a", 3)])], {"a": 3, "b": 2}),
    ([lambda s: iter([s, {}]), lambda s: (s, {})], {}),
])
def test_results_merge_with_later_keys_winning(replies, expected):
    store = store_of(measure((0, 0)), measure((1, 1)))
    assert run(2, basis(2, 0), store, Recorder(*replies))[1] == expected


@pytest.mark.parametrize("reply, error, message", [
    (lambda s: (s,), RuntimeError, "measurement callback must return state and results"),
    (lambda s: (s, {}, {}), RuntimeError, "measurement callback must return state and results"),
    (lambda s: 5, TypeError, None),
    (lambda s: (np.zeros(8, np.complex128), {}), RuntimeError, "state size must equal 2**n"),
    (lambda s: (np.zeros(4, np.float64), {}), RuntimeError, "state dtype must be complex64 or complex128"),
    (lambda s: (np.zeros(8, np.complex128)[::2], {}), RuntimeError,
     "state must be a writable C-contiguous 1-D array"),
    (lambda s: (s, 5), TypeError, None),
    (lambda s: (object(), {}), RuntimeError, "state must be a writable C-contiguous 1-D array"),
])
def test_callback_protocol_errors(reply, error, message):
    store = store_of(fields("x", (0,)), measure((0, 0)), fields("x", (1,)))
    psi = basis(2, 0)
    with pytest.raises(error) as raised:
        run(2, psi, store, Recorder(reply))
    if message is not None:
        assert str(raised.value) == message
    assert psi.tolist() == [0, 1, 0, 0]  # the gate before the measurement stays applied


def test_exception_of_the_callback_passes_through_unchanged():
    class Stop(Exception):
        pass

    def callback(*_):
        raise Stop("from the callback")

    psi = basis(1, 0)
    with pytest.raises(Stop, match="from the callback"):
        run(1, psi, store_of(fields("h", (0,)), measure((0, 0))), callback)
    assert psi[1] != 0


def test_returned_state_replaces_the_current_one_and_may_switch_precision():
    replacement = basis(2, 0, np.complex64)
    store = store_of(fields("x", (0,)), measure((0, 0)), fields("x", (1,)), fields("t", (1,)))
    psi = basis(2, 0)
    state, _ = run(2, psi, store, Recorder(lambda s: (replacement, {})))
    assert state is replacement
    assert psi.tolist() == [0, 1, 0, 0]  # untouched after the replacement
    expected = basis(2, 0, np.complex64)
    svkern.x_little(2, expected, [], [], 1)
    svkern.phase_little(2, expected, [], [], 1, np.pi / 4)
    assert replacement.tobytes() == expected.tobytes()


def test_returned_sequence_is_converted_to_an_array():
    store = store_of(measure((0, 0)), fields("x", (0,)))
    state, _ = run(1, basis(1, 0), store, Recorder(lambda s: ([0.5, 0.5j], {})))
    assert isinstance(state, np.ndarray) and state.dtype == np.complex128
    assert state.tolist() == [0.5j, 0.5]


def test_missing_callback_and_skipped_measurements():
    store = store_of(fields("x", (0,)), measure((0, 0)))
    with pytest.raises(RuntimeError, match="^measurement callback is required$"):
        run(1, basis(1, 0), store)
    callback = Recorder()
    state, results = run(1, basis(1, 0), store, callback, skip_measurements=True)
    assert callback.calls == [] and results == {} and state.tolist() == [0, 1]
    unmatched = store_of(fields("measure", (0,)))
    with pytest.raises(RuntimeError, match="^measurement targets and classical targets must match$"):
        run(1, basis(1, 0), unmatched, callback, skip_measurements=True)


def test_repeat_view_calls_the_callback_per_repetition():
    callback = Recorder()
    run(1, basis(1, 0), store_of(fields("x", (0,)), measure((0, 0))).repeat(3), callback)
    assert [c[3].tolist() for c in callback.calls] == [[0, 1], [1, 0], [0, 1]]
    nested = Recorder()
    run(1, basis(1, 0), store_of(measure((0, 0))).repeat(2).repeat(3), nested)
    assert len(nested.calls) == 6
    psi = basis(1, 0)
    assert run(1, psi, Store().repeat(2**62).repeat(2), nested) == (psi, {})  # returns at once


def test_callback_editing_the_running_store_does_not_disturb_the_run():
    store = store_of(measure((0, 0)), fields("x", (0,)))

    def callback(state, *_):
        store.clear()
        for _ in range(20000):  # enough to reallocate every table
            store.append_fields(*fields("h", (0,)))
        return state, {}

    state, _ = run(1, basis(1, 0), store, callback)
    assert state.tolist() == [0, 1] and len(store) == 20000


# ---- measurement queries ----------------------------------------------------

H0 = fields("h", (0,))
CX = fields("cx", (1,), (0,))
M00 = measure((0, 0))


@pytest.mark.parametrize("gates, plan", [
    ([], ("none", (), ())),
    ([H0, CX], ("none", (), ())),
    ([H0, CX, measure((0, 0), (1, 1))], ("terminal", (0, 1), (0, 1))),
    ([measure((1, 0)), measure((0, 1))], ("terminal", (1, 0), (0, 1))),
    ([M00, fields("i", (0,))], ("terminal", (0,), (0,))),
    ([M00, fields("x", (1,))], ("dynamic", (), ())),
    ([M00, M00], ("dynamic", (), ())),
    ([measure((0, 0), (0, 1))], ("dynamic", (), ())),
    ([fields("measure", (0,))], ("dynamic", (), ())),
    ([fields("measure", (0, 1), classical=(0,))], ("dynamic", (), ())),
    ([fields("measure", (0,), (1,), classical=(0,))], ("dynamic", (), ())),
    ([fields("block", (3,), (1,), block=[]), fields("block", (2, 3), (1,), block=Store())],
     ("none", (), ())),
])
def test_measurement_plan(gates, plan):
    store = store_of(*gates)
    assert store.measurement_plan() == plan
    assert store.has_measurement() == (plan[0] != "none")


def test_measurement_plan_through_composites_and_repeat_views():
    child = store_of(measure((1, 5)))
    plain = store_of(fields("block", (4, 6), block=child))
    assert plain.measurement_plan() == ("terminal", (6,), (5,))
    controlled = store_of(fields("block", (4, 6), (0,), block=child))
    assert controlled.measurement_plan() == ("dynamic", (), ())
    nested = store_of(fields("block", (2, 3), block=store_of(fields("block", (0, 1), block=child.repeat(2)))))
    assert nested.has_measurement() and nested.measurement_plan() == ("dynamic", (), ())
    assert plain.repeat(1).measurement_plan() == ("terminal", (6,), (5,))
    assert plain.repeat(2).measurement_plan() == ("dynamic", (), ())
    assert store_of(H0).repeat(2).measurement_plan() == ("none", (), ())
    assert plain.repeat(1).repeat(3).has_measurement()


@pytest.mark.parametrize("gates, supported", [
    ([], True),
    ([H0, CX, M00, fields("rzz", (0, 1), parameter=(1.0,)), fields("gphase", parameter=(1.0,))], True),
    ([fields("barrier", (0,))], False),
    ([fields("unitary", (0,))], False),
    ([fields("unitary", (0,), matrix=np.eye(2))], True),
    ([fields("foo", (0,), matrix=np.eye(2))], True),
    ([fields("foo", (0,))], False),
    ([fields("block", (0,), block=[])], True),
    ([fields("block", (0, 1), block=store_of(fields("x2p", (1,))).repeat(2))], False),
    ([fields("b", (0,)), H0], False),
])
def test_bulk_supported(gates, supported):
    store = store_of(*gates)
    assert store.bulk_supported() is supported
    assert store.repeat(3).bulk_supported() is supported


def test_queries_raise_on_block_local_qubits_out_of_range():
    store = store_of(fields("block", (4, 7), block=store_of(fields("x", (2,)))))
    for query in (store.measurement_plan, store.bulk_supported):
        with pytest.raises(RuntimeError, match="^block-local qubit index out of range$"):
            query()
    assert store.has_measurement() is False
