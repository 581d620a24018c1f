"""Measurement and sampling on the device state, with a fresh seed per call."""

import copy
import types
from collections import OrderedDict

import numpy as np
import pytest

from zelvane.backend.execution.devrunner import CuCircuitExecutor
from zelvane.backend.gate.gatecore import QuantumGate as G


@pytest.fixture
def ex(companion):
    return CuCircuitExecutor(seed=21)


def seeds_from(rng, count):
    rng = copy.deepcopy(rng)
    return [int(rng.integers(0, np.iinfo(np.uint64).max, dtype=np.uint64)) for _ in range(count)]


def plain_state(companion, n=4):
    return companion.module.DeviceState.zero_state(n)


@pytest.mark.parametrize("target, classical, forced, items, expected", [
    ((3, 1), (0, 5), "10", str, [(0, 1), (5, 0)]),
    ((3, 1), (0, 5), "10", int, [(0, 1), (5, 0)]),
    ((2,), 4, "1", str, [(4, 1)]),
    ((2,), True, "1", str, [(True, 1)]),
    ((2, 0), (2, 2), "01", str, [(2, 1)]),
    ((2,), (6, 7, 8), "0", str, [(6, 0)]),
])
def test_classical_map(ex, companion, target, classical, forced, items, expected):
    companion.forced.append(forced)
    companion.outcome_items = items
    gate = types.SimpleNamespace(target=target, classical_target=classical, control=())
    state = plain_state(companion)
    got = ex._apply_measure_cuda(state, gate, 4)
    assert list(got.items()) == expected
    assert all(type(v) is int for v in got.values())
    (call,) = companion.named("measure_device")
    assert call.args[0] is state and call.args[1] == list(target) and call.args[2] == "little"


def test_targets_are_converted_and_endian_read_from_the_instance(ex, companion):
    ex.measure_endian = "big"
    gate = types.SimpleNamespace(target=(np.int64(1), True), classical_target=(0, 1), control=())
    ex._apply_measure_cuda(plain_state(companion, 2), gate, "unused")
    (call,) = companion.named("measure_device")
    assert call.args[1] == [1, 1] and all(type(t) is int for t in call.args[1]) and call.args[2] == "big"


def test_seeds_follow_the_generator_over_measure_and_sample_calls(companion, circuit):
    a = CuCircuitExecutor(seed=99)
    expected = seeds_from(a.rng, 4)
    gates = [G("h", 0), G("measure", 0, classical_target=0), G("measure", 1, classical_target=1)]
    result = a.run(circuit(2, gates))
    a.sample_terminal(result.backend_state, [0, 1], 10)
    a._apply_measure_cuda(result.backend_state, G("measure", 0, classical_target=3), 2)
    assert companion.seeds == expected
    assert all(type(s) is int and 0 <= s < 2 ** 64 - 1 for s in companion.seeds)
    b = CuCircuitExecutor(seed=99)
    assert seeds_from(b.rng, 4) == expected


class Gate:
    def __init__(self, **fields):
        self.__dict__.update(fields)


@pytest.mark.parametrize("gate, error, message", [
    (Gate(target=(0,), classical_target=None, control=(1,)), ValueError, "Controlled measure is not supported."),
    (Gate(target=(0,), classical_target=(0,), control=[2]), ValueError, "Controlled measure is not supported."),
    (Gate(target=(0,), classical_target=None, control=()), ValueError, "measure gate requires classical register."),
    (Gate(target=(0, 1), classical_target=(3,), control=()), ValueError,
     "measure gate needs one classical bit per target qubit."),
    (Gate(target=(0, 1), classical_target=4, control=()), ValueError,
     "measure gate needs one classical bit per target qubit."),
    (Gate(target=("a",), classical_target=(0,), control=()), ValueError, None),
    (Gate(target=(None,), classical_target=(0,), control=()), TypeError, None),
    (Gate(target=5, classical_target=(0,), control=()), TypeError, None),
])
def test_refusals_leave_device_and_generator_untouched(ex, companion, gate, error, message):
    before = copy.deepcopy(ex.rng.bit_generator.state)
    state = plain_state(companion)
    amplitudes = state.amplitudes.copy()
    with pytest.raises(error) as info:
        ex._apply_measure_cuda(state, gate, 4)
    if message is not None:
        assert str(info.value) == message
    assert ex.rng.bit_generator.state == before
    assert companion.named("measure_device") == []
    np.testing.assert_array_equal(state.amplitudes, amplitudes)


def test_more_outcomes_than_bits_fail_after_the_draw(ex, companion):
    companion.extra_outcomes = 1
    with pytest.raises(IndexError):
        ex._apply_measure_cuda(plain_state(companion), G("measure", 0, classical_target=2), 4)
    assert len(companion.seeds) == 1


@pytest.mark.parametrize("target, register, returned, error, expected", [
    # an int register is a one-element list
    ((0,), 5, ["1", "0"], IndexError, "list index out of range"),
    # the register is subscripted, so a mapping of positions works
    ((0, 1), {0: 7, 1: 8}, ["1", "0"], None, {7: 1, 8: 0}),
    # each outcome is converted before its register entry is looked up
    ((0,), (5,), ["1", "x"], ValueError, "invalid literal"),
])
def test_outcomes_are_stored_as_an_assignment_would(ex, companion, target, register, returned, error, expected):
    companion.module.measure_device = lambda *args, **kwargs: returned
    gate = types.SimpleNamespace(target=target, classical_target=register, control=())
    if error is None:
        assert ex._apply_measure_cuda(plain_state(companion), gate, 4) == expected
    else:
        with pytest.raises(error, match=expected):
            ex._apply_measure_cuda(plain_state(companion), gate, 4)


def test_reads_happen_in_order(ex, companion):
    order = []

    class Watched:
        @property
        def target(self):
            order.append("target")
            return (0,)

        @property
        def classical_target(self):
            order.append("classical_target")
            return None

        @property
        def control(self):
            order.append("control")
            return (1,)

    with pytest.raises(ValueError, match="Controlled"):
        ex._apply_measure_cuda(plain_state(companion), Watched(), 4)
    assert order == ["target", "classical_target", "control"]


# ---- terminal sampling -------------------------------------------------------


def test_sample_terminal(ex, companion):
    state = plain_state(companion, 2)
    state.amplitudes[:] = [0, 0, 1, 0]  # qubit 1 set
    got_state, counts, last = ex.sample_terminal(state, (np.int64(1), 0), 7.9)
    assert got_state is state
    assert counts == {"10": 7} and type(counts) is dict
    assert last == "10"
    (call,) = companion.named("sample_measure_device")
    assert call.args[1:] == ([1, 0], 7, "little", companion.seeds[0], True)


@pytest.mark.parametrize("pairs, last_as, last", [(True, str, "1"), (False, list, "['1']"),
                                                   (False, lambda s: OrderedDict(), "OrderedDict()")])
def test_sample_terminal_converts_what_the_companion_returns(ex, companion, pairs, last_as, last):
    companion.counts_as_pairs = pairs
    companion.last_outcome_as = last_as if last_as is not list else (lambda s: list(s))
    state = plain_state(companion, 1)
    state.amplitudes[:] = [0, 1]
    _, counts, got = ex.sample_terminal(state, [0], 3)
    assert counts == {"1": 3} and type(counts) is dict
    assert got == last and type(got) is str


@pytest.mark.parametrize("returned", [("a",), ("a", "b", "c")])
def test_sample_result_must_be_a_pair(ex, companion, returned):
    companion.module.sample_measure_device = lambda *a, **k: returned
    with pytest.raises(ValueError, match="values to unpack"):
        ex.sample_terminal(plain_state(companion, 1), [0], 1)


@pytest.mark.parametrize("targets, shots, error", [(["x"], 1, ValueError), ([0], "many", ValueError),
                                                   ([0], None, TypeError), (5, 1, TypeError)])
def test_sample_conversions_fail_before_the_draw(ex, companion, targets, shots, error):
    before = copy.deepcopy(ex.rng.bit_generator.state)
    with pytest.raises(error):
        ex.sample_terminal(plain_state(companion, 1), targets, shots)
    assert ex.rng.bit_generator.state == before and companion.named("sample_measure_device") == []
