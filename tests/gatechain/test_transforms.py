import subprocess
import sys
import textwrap

import numpy as np
import pytest

from zelvane.backend.cgates import svkern
from zelvane.backend.gatechain import gatechain
from zelvane.backend.gatechain.gatechain import GateChain, materialize_gate_sequence
from zelvane.backend.gate.gatecore import QuantumGate

from helpers.chains import MarkedList, MarkedView, PackedLike, keys, snapshot
from helpers.isolated import run_python


def random_gate(rng, n, depth, measure=True):
    """One gate on n qubits: control states 0, parameters, display names,
    stored matrices, classical targets and composite gates nested `depth`
    levels deep."""
    q = [int(x) for x in rng.permutation(n)]
    kinds = ["h", "rx", "s", "unitary", "u", "cx"] + (["measure"] if measure else []) + (["block"] if depth and n >= 3 else [])
    kind = kinds[rng.integers(len(kinds))]
    if kind == "h":
        return QuantumGate("h", q[0])
    if kind == "rx":
        return QuantumGate("rx", q[0], control=[q[1]], control_state=[0], parameter=(float(rng.normal()),))
    if kind == "s":
        return QuantumGate("s", q[0], name="phase")
    if kind == "unitary":
        m, _ = np.linalg.qr(rng.normal(size=(2, 2)) + 1j * rng.normal(size=(2, 2)))
        return QuantumGate("unitary", q[0], control=[q[2]], matrix=m, name="U1")
    if kind == "u":
        return QuantumGate("u", q[1], parameter=tuple(float(v) for v in rng.normal(size=3)))
    if kind == "cx":
        return QuantumGate("x", q[0], control=[q[1], q[2]], control_state=[1, 0])
    if kind == "measure":
        return QuantumGate("measure", [q[0], q[1]], classical_target=[0, 1], name="measure")
    k = 3
    children = [random_gate(rng, k, depth - 1, measure) for _ in range(3)]
    control = [q[k]] if n > k and rng.integers(2) else None
    return QuantumGate("block", q[:k], control=control, block_gate_sequence=children, name=f"B{depth}")


def random_chain(seed, n=4, length=8, depth=2, measure=True, name="S"):
    rng = np.random.default_rng(seed)
    seq = GateChain(n, name)
    for _ in range(length):
        seq.add_gate(random_gate(rng, n, depth, measure))
    return seq


def run(seq, n, state):
    store = svkern.GateChainPackedNative()
    for g in seq.data():
        store.append_gate(g)
    out, _ = svkern.execute_gate_sequence_packed(n, state.copy(), store)
    return out


def start_state(n, seed=0):
    rng = np.random.default_rng(seed)
    v = rng.normal(size=1 << n) + 1j * rng.normal(size=1 << n)
    return v / np.linalg.norm(v)


def expand(gates, levels, name=None):
    for _ in range(levels):
        gates = [part for g in gates for part in g.decompose(name=name)]
    return gates


@pytest.mark.parametrize("seed", range(6))
def test_reverse_mirrors_every_qubit(seed):
    seq = random_chain(seed)
    before = snapshot(seq)
    n = seq._num_qubits
    result = seq.reverse()
    expected = [g.replace(target=[n - 1 - t for t in g.target], control=[n - 1 - c for c in g.control])
                for g in seq.data()]
    assert keys(result.data()) == keys(expected)
    assert all(a is not b for a, b in zip(result.data(), seq.data()))
    for got, old in zip(result.data(), seq.data()):
        if old.block_gate_sequence is not None:
            assert got.block_gate_sequence is old.block_gate_sequence
    assert keys(result.reverse().data()) == keys(seq.data())
    assert snapshot(seq) == before


@pytest.mark.parametrize("seed", range(6))
def test_inverse_is_the_reversed_adjoints(seed):
    seq = random_chain(seed)
    before = snapshot(seq)
    for method in (seq.inverse, seq.dagger):
        result = method()
        assert type(result) is GateChain and result._num_qubits == seq._num_qubits
        expected = [g.dagger() for g in reversed(seq.data())]
        assert keys(result.data()) == keys(expected)
        for got, old in zip(result.data(), reversed(seq.data())):
            if old.dagger() is old:
                assert got is old
    assert snapshot(seq) == before


@pytest.mark.parametrize("seed", range(4))
def test_circuit_then_inverse_gives_the_start_state(seed):
    seq = random_chain(seed, n=4, length=10, measure=False)
    state = start_state(4, seed)
    forward = run(seq, 4, state)
    assert not np.allclose(forward, state)
    assert np.allclose(run(seq.inverse(), 4, forward), state, atol=1e-12)
    # the mirrored circuit acts as the circuit on the bit-reversed state
    perm = [int(format(i, "04b")[::-1], 2) for i in range(16)]
    assert np.allclose(run(seq.reverse(), 4, state[perm])[perm], forward, atol=1e-12)


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("levels", [1, 2, 3])
def test_decompose_matches_one_level_expansion(seed, levels):
    seq = random_chain(seed, depth=3)
    before = snapshot(seq)
    result = seq.decompose(levels)
    assert result is not seq and result.get_name() == "S"
    assert keys(result.data()) == keys(expand(seq.data(), levels))
    plain = [g for g in seq.data() if g.block_gate_sequence is None]
    kept = [g for g in result.data() if any(g is p for p in plain)]
    assert len(kept) == len(plain)  # unexpanded records are the receiver's
    assert snapshot(seq) == before
    state = start_state(4, seed)
    if not seq.has_measurement:
        assert np.allclose(run(result, 4, state), run(seq, 4, state), atol=1e-12)


def test_decompose_name_filter():
    child = [QuantumGate("x", 0)]
    a = QuantumGate("block", (1,), block_gate_sequence=child, name="A")
    b = QuantumGate("block", (2,), block_gate_sequence=child, name="B")
    empty = QuantumGate("block", (0,), block_gate_sequence=[], name="C")
    seq = GateChain(3)
    for g in (a, b, empty):
        seq.add_gate(g)
    assert seq.decompose(1, "A").data() == [QuantumGate("x", 1), b]
    assert seq.decompose(name=["A", "B"]).data() == [QuantumGate("x", 1), QuantumGate("x", 2)]
    assert seq.decompose(1, "Z").data() == [a, b]


def test_decompose_levels():
    seq = random_chain(1)
    assert seq.decompose(0) is seq and seq.decompose(np.int64(0)) is seq
    flat = GateChain(2)
    flat.addMultiTargetGate("h", [0, 1])
    again = flat.decompose()
    assert again is not flat and again.data() == flat.data() and again.data()[0] is flat.data()[0]
    assert keys(seq.decompose(np.uint8(2)).data()) == keys(expand(seq.data(), 2))


@pytest.mark.parametrize(
    "value, error",
    [(True, TypeError), (False, TypeError), (np.bool_(True), TypeError), (2.0, TypeError), ("1", TypeError),
     (None, TypeError), (1 + 0j, TypeError), (-1, ValueError), (np.int32(-3), ValueError), (-(10**30), ValueError)],
)
def test_decompose_level_refusals(value, error):
    seq = random_chain(0)
    before = snapshot(seq)
    with pytest.raises(error) as info:
        seq.decompose(value)
    assert str(info.value) == "n must be a non-negative integer."
    with pytest.raises(error):
        gatechain._validate_decompose_levels(value)
    assert snapshot(seq) == before


@pytest.mark.parametrize("value, result", [(0, 0), (7, 7), (np.int64(4), 4), (np.uint64(2**63), 2**63), (10**30, 10**30)])
def test_validate_decompose_levels(value, result):
    got = gatechain._validate_decompose_levels(value)
    assert got == result and type(got) is int
    if type(value) is int:
        assert got is value


@pytest.mark.parametrize(
    "name, make, expected",
    [
        ("S", lambda s: s.reverse(), "S_reversed"),
        ("S_reversed", lambda s: s.reverse(), "S"),
        ("S", lambda s: s.inverse(), "S_dagger"),
        ("S_dagger", lambda s: s.dagger(), "S"),
        ("S_dagger_reversed", lambda s: s.inverse(), "S_dagger_reversed_dagger"),
        ("_dagger", lambda s: s.inverse(), ""),
        ("S", lambda s: s.repeat(3).repeat(2), "S**3**2"),
        ("S", lambda s: s.repeat(2.7), "S**2"),
        ("S", lambda s: s.repeat(-2), "S**-2"),
        ("S", lambda s: s.control(2), "S_controlled_by_2_qubits"),
        ("S", lambda s: s.control(True), "S_controlled_by_1_qubits"),
        ("S", lambda s: s.decompose(2), "S"),
        ("a_x_y", lambda s: s.check_new_name("_x"), "a_x_y_x"),
        ("a_x", lambda s: s.check_new_name("_x"), "a"),
        ("a_x", lambda s: s.check_new_name(""), "a_x"),
        ("", lambda s: s.check_new_name("_x"), "_x"),
    ],
)
def test_name_suffixes(name, make, expected):
    seq = GateChain(2, name)
    seq.addMultiTargetGate("h", [0, 1])
    result = make(seq)
    assert (result if isinstance(result, str) else result.get_name()) == expected
    assert seq.get_name() == name


def test_repeat():
    a, b = QuantumGate("h", 0), QuantumGate("x", 1)
    seq = GateChain(2, "S", dtype=np.complex64)
    seq.add_gate(a)
    seq.add_gate(b)
    result = seq.repeat(3)
    assert [id(g) for g in result.data()] == [id(a), id(b)] * 3
    assert result.dtype is np.complex128 and seq.data() == [a, b]
    assert seq.repeat(1).data() == [a, b] and seq.repeat(1).data() is not seq.data()
    assert seq.repeat(0).data() == [] and seq.repeat(-2).data() == []


def test_control():
    seq = GateChain(3, "S")
    seq.addMultiTargetGate("h", [0, 1, 2])
    before = snapshot(seq)
    result = seq.control(2)
    assert result._num_qubits == 5 and len(result.data()) == 1
    gate = result.data()[0]
    assert (gate.id, gate.name, gate.target, gate.control, gate.control_state) == (
        "block", "S", (0, 1, 2), (3, 4), (1, 1))
    assert gate.block_gate_sequence == tuple(seq.data())
    assert all(x is y for x, y in zip(gate.block_gate_sequence, seq.data()))
    assert seq.control(2, control_state=(0, 1)).data()[0].control_state == (0, 1)
    none = seq.control(0)
    assert none._num_qubits == 3 and none.data()[0].control == () and none.get_name() == "S_controlled_by_0_qubits"
    assert snapshot(seq) == before
    seq.add_gate(QuantumGate("x", 0))
    assert len(gate.block_gate_sequence) == 3  # a snapshot


def test_controlled_circuit_acts_only_where_the_controls_hold():
    seq = random_chain(3, n=3, length=6, measure=False)
    ctl = seq.control(1, control_state=[0])
    state = start_state(4, 1)
    out = run(ctl, 4, state)
    # qubit 3 is the control: amplitudes with it 0 see the circuit, the rest are untouched
    assert np.allclose(out[:8], run(seq, 3, state[:8] / np.linalg.norm(state[:8])) * np.linalg.norm(state[:8]))
    assert np.array_equal(out[8:], state[8:])


@pytest.mark.parametrize(
    "args, error, text",
    [
        ((-1,), ValueError, "num_control_qubits must be non-negative"),
        ((-0.5,), None, None),
        ((2, (1,)), ValueError, "control_state length must equal number of control qubits."),
        ((1, (2,)), ValueError, "control_state must contain only 0 or 1."),
        ((1, 1.5), TypeError, "Expected int/list/tuple/range, got float"),
        ((10**30,), OverflowError, None),
    ],
)
def test_control_refusals_leave_the_receiver(args, error, text):
    seq = GateChain(3, "S")
    seq.addMultiTargetGate("h", [0, 1])
    before = snapshot(seq)
    if error is None:
        assert seq.control(*args)._num_qubits == 3  # int(-0.5) is 0
        return
    with pytest.raises(error) as info:
        seq.control(*args)
    if text is not None:
        assert str(info.value) == text
    assert snapshot(seq) == before


@pytest.mark.parametrize("make", [lambda s: s.reverse(), lambda s: s.control(1)])
def test_targetless_composites_are_refused_by_the_record(make):
    with pytest.raises(ValueError, match="QuantumGate must have at least one target qubit."):
        make(GateChain(0))


def test_sizes_that_cannot_exist_raise_before_anything_is_built(recording):
    seq = recording(3)
    seq.add_gate(QuantumGate("h", 0))
    for call, errors in [
        (lambda: seq.repeat(10**30), OverflowError),
        (lambda: seq.repeat(-(10**30)), OverflowError),
        (lambda: seq.control(10**30), OverflowError),
        (lambda: seq.control(2**62), (MemoryError, OverflowError)),
        (lambda: recording(10**30).reverse(), (MemoryError, OverflowError)),
        (lambda: recording(2**62).reverse(), (MemoryError, OverflowError)),
    ]:
        recording.log.clear()
        with pytest.raises(errors):
            call()
        assert not [e for e in recording.log if e[0] in ("copy", "gateCreator", "add_gate")]
    assert len(seq.data()) == 1


def test_append():
    child = GateChain(2, "child")
    child.add_gate(QuantumGate("x", 0))
    child.add_gate(QuantumGate("h", 1))
    seq = GateChain(4, "S")
    assert seq.append(child, [3, 1], control=0, control_state=[0]) is None
    gate = seq.data()[0]
    assert (gate.id, gate.name, gate.target, gate.control, gate.control_state) == ("block", "child", (3, 1), (0,), (0,))
    assert gate.block_gate_sequence == tuple(child.data())
    seq.append(child, 2)
    assert seq.data()[1].target == (2,)
    with pytest.raises(IndexError):
        seq.decompose()  # child position 1 lies beyond a one-entry target
    child.add_gate(QuantumGate("z", 0))
    assert len(gate.block_gate_sequence) == 2
    seq.append(seq, [0, 1, 2, 3])
    assert len(seq.data()) == 3 and len(seq.data()[2].block_gate_sequence) == 2


@pytest.mark.parametrize(
    "args, error, text",
    [
        (([],), ValueError, "QuantumGate must have at least one target qubit."),
        (([0, 1], 1), ValueError, "Targets and controls must not overlap."),
        (([0], [1], [1, 1]), ValueError, "control_state length must equal number of control qubits."),
        (([0], [1], [3]), ValueError, "control_state must contain only 0 or 1."),
        ((True,), TypeError, "Qubit indices must be integers, not bool."),
        (([0.5],), TypeError, "Qubit indices must be integers."),
        (("0",), TypeError, "Expected int/list/tuple/range, got str"),
    ],
)
def test_append_refusals_add_nothing(args, error, text):
    child = GateChain(2, "c")
    child.add_gate(QuantumGate("x", 0))
    seq = GateChain(3)
    with pytest.raises(error) as info:
        seq.append(child, *args)
    assert str(info.value) == text and seq.data() == []


def test_append_of_odd_children():
    class Child:
        def __init__(self, data):
            self._d = data

        def data(self):
            return self._d

        def get_name(self):
            return "odd"

    seq = GateChain(2)
    with pytest.raises(TypeError, match="block_gate_sequence must be a list, tuple, or read-only gate sequence"):
        seq.append(Child({1, 2}), [0])
    with pytest.raises(AttributeError):
        seq.append(object(), [0])

    class Exploding(list):
        @property
        def _packed_store_native(self):
            raise KeyError("boom")

    with pytest.raises(KeyError):
        seq.append(Child(Exploding()), [0])
    assert seq.data() == []


def test_append_of_a_packed_sequence_stores_plain_tuples_at_every_depth():
    leaf = QuantumGate("rx", 0, parameter=0.5)
    inner = QuantumGate("block", (0,), block_gate_sequence=MarkedView([leaf]), name="inner")
    outer = QuantumGate("block", (0, 1), block_gate_sequence=MarkedView([inner, QuantumGate("h", 1)]), name="outer")
    empty = QuantumGate("block", (1,), block_gate_sequence=MarkedView([]), name="empty")
    seq = GateChain(3)
    seq.append(PackedLike([outer, leaf, empty], name="P"), [2, 0])
    gate = seq.data()[0]
    assert gate.name == "P" and type(gate.block_gate_sequence) is tuple

    def walk(gates):
        for g in gates:
            if g.block_gate_sequence is not None:
                assert type(g.block_gate_sequence) is tuple
                yield from walk(g.block_gate_sequence)
            yield g

    assert len(list(walk([gate]))) == 7
    assert gate.block_gate_sequence[1] is leaf
    assert gate.block_gate_sequence[0] == outer.replace(
        block_gate_sequence=(inner.replace(block_gate_sequence=(leaf,)), QuantumGate("h", 1)))


def test_append_keeps_marked_children_of_an_unmarked_list():
    view = MarkedView([QuantumGate("x", 0)])
    child = GateChain(1)
    child.add_gate(QuantumGate("block", (0,), block_gate_sequence=view))
    seq = GateChain(1)
    seq.append(child, [0])
    assert seq.data()[0].block_gate_sequence[0].block_gate_sequence is view


def test_materialize_gate_sequence():
    assert materialize_gate_sequence([]) == ()
    gates = [QuantumGate("h", 0), QuantumGate("x", 1)]
    out = materialize_gate_sequence(g for g in gates)
    assert type(out) is tuple and all(a is b for a, b in zip(out, gates))
    nested = QuantumGate("block", (0,), block_gate_sequence=MarkedList([QuantumGate("block", (0,), block_gate_sequence=[])]))
    (got,) = materialize_gate_sequence([nested])
    assert got is not nested and got.block_gate_sequence[0].block_gate_sequence == ()
    assert got == nested.replace(block_gate_sequence=(nested.block_gate_sequence[0].replace(block_gate_sequence=()),))


def test_materialize_keeps_the_gate_class():
    class Tagged(QuantumGate):
        __slots__ = ()

    g = Tagged("block", (0,), block_gate_sequence=[QuantumGate("x", 0)])
    (out,) = materialize_gate_sequence([g])
    assert type(out) is Tagged and out is not g


def test_transformations_go_through_the_receiver(recording):
    seq = recording(2, "S")
    seq.add_gate(QuantumGate("h", 0))
    recording.log.clear()

    seq.reverse()
    names = [e[0] for e in recording.log]
    assert names == ["check_new_name", "append", "get_name", "gateCreator", "add_gate", "decompose", "add_gate"]
    append = recording.log[1]
    assert append[1][0] is seq and list(append[1][1]) == [1, 0]
    assert list(recording.log[3][2]) == ["gate_id", "target", "control", "control_state", "block_gate_sequence", "gate_name"]

    recording.log.clear()
    seq.repeat(2)
    assert [e[0] for e in recording.log] == ["copy", "get_name", "update_name"]
    assert recording.log[2][1] == "S**2"

    recording.log.clear()
    seq.inverse()
    assert [e[0] for e in recording.log] == ["check_new_name"] and recording.log[0][1] == "_dagger"

    recording.log.clear()
    result = seq.control(1)
    assert [e[0] for e in recording.log] == ["gateCreator", "add_gate"]
    assert type(result) is recording

    recording.log.clear()
    seq.decompose(2)
    assert [e[0] for e in recording.log] == ["decompose", "add_gate", "add_gate"]
    assert recording.log[0] == ("decompose", (2,), {})


def test_derived_sequences_keep_the_subclass_and_take_the_default_dtype(recording):
    seq = recording(2, "S", dtype=np.complex64)
    seq.add_gate(QuantumGate("h", 0))
    for result in (seq.reverse(), seq.repeat(2), seq.inverse(), seq.dagger(), seq.decompose(), seq.control(1)):
        assert type(result) is recording and result.dtype is np.complex128


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=300)


def test_nesting_far_past_the_recursion_limit_never_crashes():
    result = run_python(
        """
        from collections.abc import Sequence
        from zelvane.backend.gatechain.gatechain import GateChain, materialize_gate_sequence
        from zelvane.backend.gate.gatecore import QuantumGate

        gate = QuantumGate("measure", (0,))
        for _ in range(200000):
            gate = QuantumGate("block", (0,), block_gate_sequence=(gate,))
        seq = GateChain(1)
        seq.add_gate(gate)
        for name, call in [("has", lambda: seq.has_measurement),
                           ("materialize", lambda: materialize_gate_sequence([gate])),
                           ("append", lambda: GateChain(1).append(type("P", (), {
                               "data": lambda self: type("L", (list,), {"_packed_store_native": 1})([gate]),
                               "get_name": lambda self: "p"})(), [0]))]:
            try:
                call()
                print(name, "result")
            except RecursionError:
                print(name, "RecursionError")

        class Loop(Sequence):
            def __len__(self):
                return 1
            def __getitem__(self, i):
                if i:
                    raise IndexError
                return looped

        looped = QuantumGate("block", (0,), block_gate_sequence=Loop())
        seq._data = [looped]
        for name, call in [("loop has", lambda: seq.has_measurement),
                           ("loop materialize", lambda: materialize_gate_sequence([looped]))]:
            try:
                call()
                print(name, "result")
            except RecursionError:
                print(name, "RecursionError")
        # with the limit raised the walks finish: they keep no C stack per level
        import sys
        sys.setrecursionlimit(10**6)
        deep = GateChain(1)
        deep.add_gate(gate)
        print("high limit", deep.has_measurement, len(materialize_gate_sequence([gate])))
        """
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.split("\n")
    assert lines[:6] == ["has RecursionError", "materialize RecursionError", "append RecursionError",
                         "loop has RecursionError", "loop materialize RecursionError", "high limit True 1"]


def test_append_of_a_real_packed_sequence_stores_plain_tuples_at_every_depth():
    from zelvane.backend.gatechain.packed import GateChainPacked

    inner = GateChain(2, "inner")
    inner.add_gate(QuantumGate("x", 1, control=[0]))
    mid = GateChain(3, "mid")
    mid.append(inner, [2, 0])
    mid.add_gate(QuantumGate("rz", 1, parameter=0.5))
    packed = GateChainPacked(3, "P")
    packed.addMultiTargetGate("h", [0, 1])
    packed.append(mid, [0, 1, 2])
    seq = GateChain(3)
    seq.append(packed, [2, 1, 0])
    gate = seq.data()[0]
    assert gate.name == "P"

    def tuples_all_the_way(gates):
        assert type(gates) is tuple
        for g in gates:
            if g.block_gate_sequence is not None:
                tuples_all_the_way(g.block_gate_sequence)

    tuples_all_the_way(gate.block_gate_sequence)
    assert keys(gate.block_gate_sequence) == keys(
        [QuantumGate("h", 0), QuantumGate("h", 1),
         QuantumGate("block", (0, 1, 2), name="mid", block_gate_sequence=(
             QuantumGate("block", (2, 0), name="inner", block_gate_sequence=(QuantumGate("x", 1, control=[0]),)),
             QuantumGate("rz", 1, parameter=0.5)))])
    assert keys(seq.decompose(3).data()) == keys(
        [QuantumGate("h", 2), QuantumGate("h", 1), QuantumGate("x", 2, control=[0]), QuantumGate("rz", 1, parameter=0.5)])


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.reverse(), lambda s: s.repeat(3), lambda s: s.inverse(), lambda s: s.dagger(),
        lambda s: s.decompose(2), lambda s: s.decompose(1, "B2"), lambda s: s.control(2, [0, 1]),
        lambda s: s.check_new_name("_x"), lambda s: s.copy(), lambda s: s.has_measurement,
        lambda s: s.to_openqasm(), lambda s: s.to_openqasm2(), lambda s: GateChain(4).append(s, [0, 1, 2, 3]),
        lambda s: s.repeat("x"), lambda s: s.control(-1), lambda s: s.control(1, [2]), lambda s: s.decompose(-1),
        lambda s: s.decompose(1, object()), lambda s: GateChain(1).append(s, []),
    ],
)
def test_every_call_and_refusal_leaves_the_receiver(call):
    seq = random_chain(11, depth=2)
    before = snapshot(seq)
    gates = keys(seq.data())
    try:
        call(seq)
    except (TypeError, ValueError, IndexError):
        pass
    assert snapshot(seq) == before and keys(seq.data()) == gates


def test_a_repetition_no_list_can_hold_fails_before_the_copy():
    made = []

    class Counted(GateChain):
        def __init__(self, *args):
            made.append(args)
            super().__init__(*args)

        def update_name(self, name):
            made.append(name)
            super().update_name(name)

    seq = Counted(3)
    seq.add_gate(QuantumGate("h", 0))
    seq.add_gate(QuantumGate("x", 1))
    made.clear()
    with pytest.raises(MemoryError):
        seq.repeat(2**62)
    assert made == [] and len(seq.data()) == 2
    # an empty list repeats by any count a list index can hold
    assert Counted(3, "E").repeat(2**62).get_name() == "E**4611686018427387904"


class FieldLog(GateChain):
    """Logs each construction and each read of a field of the receiver (the
    instance made first); the sequences made from it are tagged n1, n2, ..."""

    log = None

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        if FieldLog.log is not None:
            FieldLog.log.append(("n%d" % (1 + sum(e[1] == "init" for e in FieldLog.log)), "init"))
            object.__setattr__(self, "_made_later", True)

    def __getattribute__(self, attr):
        if attr in ("_num_qubits", "_name", "_data") and FieldLog.log is not None:
            if not object.__getattribute__(self, "__dict__").get("_made_later"):
                FieldLog.log.append(("r", attr))
        return object.__getattribute__(self, attr)


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda s: s.control(1), ["r._num_qubits", "r._name", "n1.init", "r._data"]),
        (lambda s: s.copy(), ["r._num_qubits", "r._name", "n1.init", "r._data"]),
        (lambda s: s.reverse(), ["r._name", "r._num_qubits", "n1.init", "r._data", "r._name", "n2.init"]),
        (lambda s: s.inverse(), ["r._name", "r._num_qubits", "n1.init", "r._data"]),
        (lambda s: s.decompose(2), ["r._num_qubits", "r._name", "n1.init", "r._data",
                                    "r._num_qubits", "r._name", "n2.init"]),
    ],
)
def test_fields_are_read_when_each_step_needs_them(call, expected):
    seq = FieldLog(2, "S")
    seq.add_gate(QuantumGate("h", 0))
    FieldLog.log = []
    try:
        call(seq)
        log = [".".join(e) for e in FieldLog.log]
    finally:
        FieldLog.log = None
    assert log == expected


def test_decompose_builds_each_level_from_the_receivers_fields_at_that_level():
    class Renaming:
        """A composite stand-in that renames its sequence while it is expanded."""

        def __init__(self, seq, inner):
            self.seq, self.inner = seq, inner

        def decompose(self, name=None):
            self.seq.update_name(self.seq.get_name() + "+")
            return [self.inner]

    seq = GateChain(2, "S")
    seq.add_gate(Renaming(seq, Renaming(seq, QuantumGate("h", 0))))
    result = seq.decompose(2)
    assert result.get_name() == "S+" and seq.get_name() == "S++"


class _RefusesAll(type):
    def __instancecheck__(cls, obj):
        return False


class _NumpyWithIntBools:
    bool_ = int


@pytest.mark.parametrize("replace, value", [("Integral", _RefusesAll("I", (), {})), ("np", _NumpyWithIntBools())])
def test_level_count_reads_the_replaced_module_globals_for_every_value(monkeypatch, replace, value):
    monkeypatch.setattr(gatechain, replace, value)
    for call in (lambda: gatechain._validate_decompose_levels(3), lambda: GateChain(1).decompose(1)):
        with pytest.raises(TypeError, match=r"^n must be a non-negative integer\.$"):
            call()


def test_a_copy_of_its_own_is_repeated_whatever_the_receiver_holds():
    class Fresh(GateChain):
        def copy(self):
            return Fresh(self._num_qubits, self._name)

    seq = Fresh(1, "F")
    seq.add_gate(QuantumGate("h", 0))
    assert seq.repeat(2**62).data() == []


CLASS_DROPPED_DURING_DECOMPOSE = """
    import gc
    from zelvane.backend.gatechain.gatechain import GateChain
    from zelvane.backend.gate.gatecore import QuantumGate

    kept, fired = [], []

    class Mine(GateChain):
        def add_gate(self, gate, *args, **kwargs):
            GateChain.add_gate(self, gate, *args, **kwargs)
            if self is not seq and not fired:
                fired.append(1)
                # Every instance lets go of the class, which then has no
                # holder left; its memory is reused.
                self.__class__ = seq.__class__ = GateChain
                del globals()["Mine"]
                gc.collect()
                kept.extend(type(f"T{i}", (), {}) for i in range(300))

    seq = Mine(1)
    seq.add_gate(QuantumGate("h", 0))
    out = seq.decompose(3)
    print(type(out).__name__, [g.id for g in out.data()])
"""


def test_decompose_keeps_the_receivers_class_for_every_level():
    # Each level is a new sequence of the class the receiver had when the call
    # began, also when code run by a level takes that class away.
    result = run_python(CLASS_DROPPED_DURING_DECOMPOSE)
    assert result.returncode == 0 and result.stdout == "Mine ['h']\n", result.stderr[-2000:]
