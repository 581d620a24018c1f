"""The double-buffered chunk pipeline: chunks, slots, threads and failures,
and whole runs against the packed executor."""

import threading
import types
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

from zelvane.backend.cgates import svkern
from zelvane.backend.execution import devrunner
from zelvane.backend.execution.devrunner import CuCircuitExecutor
from zelvane.backend.gate.gatecore import QuantumGate as G

from helpers.random_gates import random_gate

WORKER = "cuvkern-gpu-consumer"


@pytest.fixture
def ex(companion):
    return CuCircuitExecutor(seed=11)


@pytest.fixture
def events(monkeypatch):
    """Replaces the module's pool with one that records submissions, waits
    and its own creation and exit, in order."""
    log = []

    class Future:
        def __init__(self, future, index):
            self._future, self._index = future, index

        def result(self):
            log.append(("wait", self._index))
            return self._future.result()

    class Pool(ThreadPoolExecutor):
        def __init__(self, **kwargs):
            log.append(("pool", tuple(sorted(kwargs.items()))))
            super().__init__(**kwargs)

        def submit(self, fn, state, prepared):
            log.append(("submit", prepared.index))
            return Future(super().submit(fn, state, prepared), prepared.index)

        def __exit__(self, *exc):
            log.append(("exit", exc[0]))
            return super().__exit__(*exc)

    monkeypatch.setattr(devrunner, "ThreadPoolExecutor", Pool)
    return log


def state_of(ex, n):
    return ex.cuvkern.DeviceState.zero_state(n)


def worker_threads():
    return [t for t in threading.enumerate() if t.name.startswith(WORKER)]


# ---- whole runs against the packed executor ----------------------------------


def random_circuit(rng, n, count):
    gates = []
    for k in range(count):
        roll = rng.random()
        if roll < 0.08:
            gates.append(G("i", int(rng.integers(n))))
        elif roll < 0.12:
            gates.append(G("barrier", ()))
        elif roll < 0.2:
            q = int(rng.integers(n))
            gates.append(G("measure", q, classical_target=int(rng.integers(4))))
        else:
            gates.append(random_gate(rng, range(n), depth=3))
    return gates


def reference_run(n, gates, outcomes):
    """The packed executor on the same gates, each measurement collapsed to
    the outcome the device drew for it."""
    outcomes = list(outcomes)
    psi = np.zeros(1 << n, dtype=np.complex128)
    psi[0] = 1

    def measure(state, qubits, bits):
        drawn = outcomes.pop(0)
        index = np.arange(state.size)
        keep = np.ones(state.size, dtype=bool)
        for q, b in zip(qubits, drawn):
            keep &= (index >> q) & 1 == int(b)
        state = np.where(keep, state, 0)
        return state / np.linalg.norm(state), {c: int(b) for c, b in zip(bits, drawn)}

    store = svkern.GateChainPackedNative()
    for g in gates:
        if g.id != "barrier":  # a no-op the packed executor does not take
            store.append_gate(g)
    return svkern.execute_gate_sequence_packed(n, psi, store, measure, False, False)


@pytest.mark.parametrize("seed", range(8))
@pytest.mark.parametrize("chunk", [1, 3, 8192])
def test_runs_match_the_packed_executor(companion, circuit, seed, chunk):
    rng = np.random.default_rng(seed)
    n = 4
    gates = random_circuit(rng, n, 30)
    ex = CuCircuitExecutor(seed=seed)
    ex._GATE_CHUNK_SIZE = chunk
    result = ex.run(circuit(n, gates))
    expected_state, expected_bits = reference_run(n, gates, companion.outcomes)
    np.testing.assert_allclose(result.backend_state.amplitudes, expected_state, atol=1e-12)
    assert result.classical_results_map == expected_bits
    assert not companion.overlapping and not companion.state_used_while_running
    if chunk == 1:
        assert all(len(g) == 1 for g in companion.fused_lists())


def test_run_with_a_host_state_and_skipped_measurements(companion, circuit):
    gates = [G("h", 0), G("measure", 0, classical_target=0), G("cx", 1, control=0)]
    host = np.array([0, 1, 0, 0], dtype=np.complex64)
    result = CuCircuitExecutor().run(circuit(2, gates), host, skip_measurements=True)
    expected, _ = reference_run(2, [G("x", 0), G("h", 0), G("cx", 1, control=0)], [])
    np.testing.assert_allclose(result.backend_state.amplitudes, expected, atol=1e-12)
    assert result.classical_results_map == {}
    assert [len(g) for g in companion.fused_lists()] == [2]


# ---- chunks and slots --------------------------------------------------------


@pytest.mark.parametrize("count, sizes", [
    (0, []), (1, [1]), (3, [3]), (4, [4]), (5, [4, 1]), (8, [4, 4]), (9, [4, 4, 1]), (10, [4, 4, 2]),
])
def test_chunks_are_cut_at_the_chunk_size(ex, companion, count, sizes):
    pulled = []

    def stream():
        for k in range(count):
            pulled.append(k)
            yield G("x", k % 3)

    ex._GATE_CHUNK_SIZE = 4
    fused_at = []
    original = ex.cuvkern.prepare_fusion_chunk_gates

    def fuse(n, gates, max_gates_per_group=None):
        fused_at.append(len(pulled))
        return original(n, gates, max_gates_per_group=max_gates_per_group)

    ex.cuvkern.prepare_fusion_chunk_gates = fuse
    state = state_of(ex, 3)
    assert ex._execute_sequence_double_buffered(stream(), state) == (state, {})
    assert [len(g) for g in companion.fused_lists()] == sizes
    # Each fusion happens as soon as its chunk is full: the stream has been
    # read exactly that far.
    assert fused_at == [min(sum(sizes[:k + 1]), count) for k in range(len(sizes))]


@pytest.mark.parametrize("count, sizes", [(8192, [8192]), (8193, [8192, 1]), (20000, [8192, 8192, 3616])])
def test_default_chunk_size(companion, count, sizes):
    ex = CuCircuitExecutor()
    companion.no_work = True
    ex._execute_sequence_double_buffered([G("h", 0)] * count, state_of(ex, 1))
    assert [len(g) for g in companion.fused_lists()] == sizes
    assert all(c.args[2] == 512 for c in companion.named("prepare_fusion_chunk_gates"))


def test_slot_waits_happen_at_the_first_gate_of_a_chunk(ex, companion, events):
    ex._GATE_CHUNK_SIZE = 2
    ex._execute_sequence_double_buffered([G("x", 0)] * 6, state_of(ex, 1))
    assert events == [("pool", (("max_workers", 1), ("thread_name_prefix", WORKER))),
                      ("submit", 0), ("submit", 1), ("wait", 0), ("submit", 2), ("wait", 2), ("wait", 1),
                      ("exit", None)]


def test_an_empty_fused_chunk_keeps_its_slot(ex, companion, events):
    ex._GATE_CHUNK_SIZE = 2
    companion.empty_fusions = {0}
    ex._execute_sequence_double_buffered([G("x", 0)] * 8, state_of(ex, 1))
    # Chunk 1 takes slot 0, which chunk 0 would have had.
    assert events[1:] == [("submit", 1), ("submit", 2), ("wait", 1), ("submit", 3), ("wait", 3), ("wait", 2),
                          ("exit", None)]


@pytest.mark.parametrize("gates", [[], [G("i", 0)] * 5])
def test_nothing_to_run_still_makes_and_closes_the_pool(ex, companion, events, gates):
    state = state_of(ex, 1)
    assert ex._execute_sequence_double_buffered(gates, state) == (state, {})
    assert [e[0] for e in events] == ["pool", "exit"]
    assert companion.named("prepare_fusion_chunk_gates") == []


def test_identifiers_are_compared_lower_cased(ex, companion):
    upper_i = types.SimpleNamespace(id="I", block_gate_sequence=None)
    upper_measure = types.SimpleNamespace(id="MEASURE", block_gate_sequence=None, target=(0,), control=(),
                                          classical_target=(3,))
    state = state_of(ex, 1)
    _, bits = ex._execute_sequence_double_buffered([upper_i, G("x", 0), upper_measure], state)
    assert bits == {3: 1}
    assert [[g.id for g in lst] for lst in companion.fused_lists()] == [["x"]]


def test_skipped_measurement_does_not_flush(ex, companion):
    gates = [G("x", 0), G("measure", 0, classical_target=0), G("h", 0)]
    _, bits = ex._execute_sequence_double_buffered(gates, state_of(ex, 1), skip_measurements=1)
    assert bits == {} and [len(g) for g in companion.fused_lists()] == [2]
    assert companion.named("measure_device") == []


def test_measurements_drain_both_slots_and_merge_bits(ex, companion, events):
    ex._GATE_CHUNK_SIZE = 1
    companion.forced.extend(["0", "1", "10"])
    gates = [G("measure", 0, classical_target=5),  # first: nothing submitted yet
             G("x", 0), G("x", 0), G("x", 0),
             G("measure", 0, classical_target=5),
             G("measure", (0, 1), classical_target=(2, 7))]  # straight after another one
    state = state_of(ex, 2)
    assert ex._execute_sequence_double_buffered(gates, state) == (state, {5: 1, 2: 1, 7: 0})
    assert events[1:] == [("submit", 0), ("submit", 1), ("wait", 0), ("submit", 2), ("wait", 2), ("wait", 1),
                          ("exit", None)]
    measures = companion.named("measure_device")
    executions = companion.named("execute_prepared_fusion_chunk")
    assert measures[1].start > max(c.end for c in executions)
    assert not companion.state_used_while_running


def test_settings_are_read_through_the_instance(ex, companion):
    reads = []

    class Proxy:
        def __getattr__(self, name):
            reads.append(name)
            return getattr(companion.module, name)

    state = state_of(ex, 1)
    ex.cuvkern = Proxy()
    ex._MAX_FUSION_GATES = 7
    ex._GATE_CHUNK_SIZE = 2
    companion.forced.append("0")
    gates = [G("x", 0)] * 3 + [G("measure", 0, classical_target=0)]
    ex._execute_sequence_double_buffered(gates, state)
    assert reads == ["prepare_fusion_chunk_gates", "execute_prepared_fusion_chunk",
                     "prepare_fusion_chunk_gates", "execute_prepared_fusion_chunk", "measure_device"]
    assert [c.args[2] for c in companion.named("prepare_fusion_chunk_gates")] == [7, 7]


def test_lists_handed_to_fusion_are_left_alone(ex, companion):
    ex._GATE_CHUNK_SIZE = 2
    gates = [G("x", 0), G("h", 0), G("z", 0)]
    ex._execute_sequence_double_buffered(gates, state_of(ex, 1))
    lists = companion.fused_lists()
    assert lists == [[gates[0], gates[1]], [gates[2]]]
    assert lists[0] is not lists[1]


# ---- threads -----------------------------------------------------------------


def test_threads_and_overlap(ex, companion):
    ex._GATE_CHUNK_SIZE = 1
    companion.fuse_delay = companion.exec_delay = 0.02
    companion.no_work = True
    ex._execute_sequence_double_buffered([G("x", 0)] * 5, state_of(ex, 1))
    me = threading.current_thread().name
    fusions = companion.named("prepare_fusion_chunk_gates")
    runs = companion.named("execute_prepared_fusion_chunk")
    assert {c.thread for c in fusions} == {me}
    assert len({c.thread for c in runs}) == 1 and runs[0].thread.startswith(WORKER)
    assert not companion.overlapping
    # Fusing chunk k+1 starts while chunk k still runs (the wait lets the lock go).
    assert all(fusions[k + 1].start < runs[k].end for k in range(4))
    # At most two chunks between submission (right after fusion) and the end of execution.
    for k in range(2, 5):
        assert runs[k - 2].end <= fusions[k].end + 1e-3
    assert worker_threads() == []


# ---- failures ----------------------------------------------------------------


def test_a_failed_chunk_is_raised_when_its_slot_is_collected(ex, companion, events):
    ex._GATE_CHUNK_SIZE = 1
    companion.fail_execution = {0}
    with pytest.raises(RuntimeError, match="chunk 0 failed"):
        ex._execute_sequence_double_buffered([G("x", 0)] * 5, state_of(ex, 1))
    # Chunk 1 was submitted (and ran) before chunk 0's slot was needed again.
    assert events[1:] == [("submit", 0), ("submit", 1), ("wait", 0), ("exit", RuntimeError)]
    assert len(companion.named("execute_prepared_fusion_chunk")) == 2
    assert all(c.end is not None for c in companion.named("execute_prepared_fusion_chunk"))
    assert worker_threads() == []


@pytest.mark.parametrize("count, failing, raised", [(2, {0, 1}, 0), (3, {1, 2}, 2)])
def test_slot_zero_is_collected_first(ex, companion, count, failing, raised):
    ex._GATE_CHUNK_SIZE = 1
    companion.fail_execution = failing
    with pytest.raises(RuntimeError, match=f"chunk {raised} failed"):
        ex._execute_sequence_double_buffered([G("x", 0)] * count, state_of(ex, 1))


def test_fusion_failure_waits_for_submitted_chunks(ex, companion, events):
    ex._GATE_CHUNK_SIZE = 2
    companion.fail_fusion = {1}
    companion.exec_delay = 0.02
    with pytest.raises(RuntimeError, match="fusion 1 failed"):
        ex._execute_sequence_double_buffered([G("x", 0)] * 7, state_of(ex, 1))
    assert events[1:] == [("submit", 0), ("exit", RuntimeError)]
    assert companion.named("execute_prepared_fusion_chunk")[0].end is not None
    assert len(companion.fused_lists()) == 2
    assert worker_threads() == []


def test_flattening_error_mid_stream(ex, companion, events):
    ex._GATE_CHUNK_SIZE = 2
    bad_rzz = types.SimpleNamespace(id="rzz", target=(0,), control=(), control_state=(), parameter=(0.1,))
    gates = [G("x", 0)] * 3 + [bad_rzz, G("x", 0)]
    state = state_of(ex, 1)
    with pytest.raises(ValueError, match="RZZ requires exactly two target qubits"):
        ex._execute_sequence_double_buffered(gates, state)
    # The pending third gate was never fused.
    assert [len(g) for g in companion.fused_lists()] == [2]
    assert events[-1] == ("exit", ValueError)
    np.testing.assert_allclose(state.amplitudes, [1, 0])


def test_state_without_n(ex, events):
    with pytest.raises(AttributeError):
        ex._execute_sequence_double_buffered([G("x", 0)], object())
    assert events == []


def test_exit_that_suppresses_lets_the_call_return(ex, companion, monkeypatch):
    class Quiet(ThreadPoolExecutor):
        def __exit__(self, *exc):
            super().__exit__(*exc)
            return True

    monkeypatch.setattr(devrunner, "ThreadPoolExecutor", Quiet)
    companion.fail_fusion = {0}
    state = state_of(ex, 1)
    assert ex._execute_sequence_double_buffered([G("x", 0)], state) == (state, {})


@pytest.mark.parametrize("reraise_same", [True, False])
def test_exit_that_raises_chains_as_a_with_block_does(ex, companion, monkeypatch, reraise_same):
    class Loud(ThreadPoolExecutor):
        def __exit__(self, kind, value, tb):
            super().__exit__(kind, value, tb)
            if value is not None:
                raise value if reraise_same else KeyError("exit")

    monkeypatch.setattr(devrunner, "ThreadPoolExecutor", Loud)
    companion.fail_fusion = {0}
    with pytest.raises((RuntimeError, KeyError)) as info:
        ex._execute_sequence_double_buffered([G("x", 0)], state_of(ex, 1))
    raised = info.value
    if reraise_same:
        assert str(raised) == "fusion 0 failed" and raised.__context__ is not raised
    else:
        assert str(raised.__context__) == "fusion 0 failed"
    assert worker_threads() == []
