import copy
import random

import numpy as np
import pytest

from zelvane.backend.cgates import svkern
from zelvane.backend.gate.gatecore import QuantumGate
from zelvane.backend.gatechain.gatechain import GateChain
from zelvane.backend.gatechain.packed import GateChainPacked, _PackedBlockView

from helpers.sequences import packed_of

ONE_QUBIT = ["h", "x", "y", "z", "s", "t", "s_dag", "t_dag", "sqrtx"]
ROTATIONS = ["rx", "ry", "rz", "p"]


def random_gate(rng, n, depth, measurements=True):
    """A gate on qubits 0..n-1 (composite gates up to `depth` levels deep)."""
    roll = rng.random()
    if depth > 0 and roll < 0.2:
        targets = rng.sample(range(n), rng.randint(1, min(3, n)))
        children = [random_gate(rng, len(targets), depth - 1, measurements) for _ in range(rng.randint(1, 3))]
        rest = [q for q in range(n) if q not in targets]
        control = rng.sample(rest, min(len(rest), rng.randint(0, 1)))
        return QuantumGate("block", targets, control=control, control_state=[rng.randint(0, 1) for _ in control],
                           name=rng.choice(["B1", "B2"]), block_gate_sequence=children)
    if measurements and 0.2 <= roll < 0.27:
        q = rng.randrange(n)
        return QuantumGate("measure", [q], classical_target=[q], name="measure")
    if 0.27 <= roll < 0.35:
        q = rng.randrange(n)
        return QuantumGate("unitary", [q], matrix=np.array([[0, 1j], [1j, 0]]) if rng.random() < 0.5
                           else np.array([[1, 0], [0, np.exp(0.3j)]]))
    if 0.35 <= roll < 0.42 and n >= 2:
        return QuantumGate("swap", rng.sample(range(n), 2))
    qubits = rng.sample(range(n), min(n, rng.randint(1, 3)))
    target, control = qubits[:1], qubits[1:]
    state = [rng.randint(0, 1) for _ in control]
    name = rng.choice([None, None, "mine"])
    if roll < 0.7:
        return QuantumGate(rng.choice(ROTATIONS), target, control=control, control_state=state,
                           parameter=rng.uniform(-3, 3), name=name)
    if roll < 0.75:
        return QuantumGate("u", target, control=control, parameter=(0.1, -0.7, 1.3), name=name)
    return QuantumGate(rng.choice(ONE_QUBIT), target, control=control, control_state=state, name=name)


def describe(gate):
    """Everything a gate holds, with matrices as values and children described in turn."""
    matrix = gate.stored_matrix
    children = gate.block_gate_sequence
    return (gate.id, gate.target, gate.control, gate.control_state, gate.parameter, gate.name,
            None if matrix is None else np.asarray(matrix).round(12).tolist(), gate.classical_target,
            None if children is None else [describe(c) for c in children])


def both(gates, n, name="S"):
    plain = GateChain(n, name)
    for g in gates:
        plain.add_gate(g)
    return plain, packed_of(gates, n, name)


def same(plain, packed):
    assert [describe(g) for g in packed] == [describe(g) for g in plain.data()]
    assert packed.get_name() == plain.get_name() and packed._num_qubits == plain._num_qubits
    assert packed.has_measurement == plain.has_measurement


TRANSFORMS = [
    ("reverse", lambda s: s.reverse()),
    ("inverse", lambda s: s.inverse()),
    ("dagger", lambda s: s.dagger()),
    ("repeat", lambda s: s.repeat(2)),
    ("decompose", lambda s: s.decompose()),
    ("decompose 2", lambda s: s.decompose(2)),
    ("decompose 3", lambda s: s.decompose(3)),
    ("decompose B1", lambda s: s.decompose(name="B1")),
    ("decompose B1 B2", lambda s: s.decompose(1, ["B1", "B2"])),
    ("control", lambda s: s.control(1)),
    ("control 0", lambda s: s.control(2, control_state=(0, 1))),
    ("inverse reverse", lambda s: s.inverse().reverse()),
    ("control inverse decompose", lambda s: s.control(1).inverse().decompose()),
    ("repeat decompose inverse", lambda s: s.repeat(3).decompose(2).inverse()),
    ("reverse reverse", lambda s: s.reverse().reverse()),
]


@pytest.mark.parametrize("seed", range(16))
@pytest.mark.parametrize("label, transform", TRANSFORMS)
def test_transformations_match_the_plain_sequence(seed, label, transform):
    rng = random.Random(seed)
    n = rng.randint(2, 4)
    gates = [random_gate(rng, n, 3) for _ in range(rng.randint(0, 10))]
    plain, packed = both(gates, n)
    same(transform(plain), transform(packed))
    same(plain, packed)  # receivers unchanged


@pytest.mark.parametrize("seed", range(12))
def test_append_of_either_kind_matches(seed):
    rng = random.Random(seed)
    n = rng.randint(2, 4)
    plain, packed = both([random_gate(rng, n, 2) for _ in range(4)], n)
    child_plain, child_packed = both([random_gate(rng, 2, 2) for _ in range(3)], 2, "child")
    targets = rng.sample(range(n), 2)
    for receiver, child in ((plain, child_plain), (packed, child_packed)):
        receiver.append(child, targets)
    same(plain, packed)
    for receiver, child in ((plain, child_packed), (packed, child_plain)):
        receiver.append(child, targets, control=None)
    same(plain, packed)
    same(plain.decompose(), packed.decompose())


def gates_abc():
    return [QuantumGate("h", 0), QuantumGate("rx", 1, parameter=0.5), QuantumGate("x", 2, control=0, name="X0")]


@pytest.fixture
def seq():
    s = packed_of(gates_abc(), 3, "S")
    s.dtype = np.complex64
    s.note = object()
    return s


@pytest.mark.parametrize("derive, name, num_qubits, attrs", [
    (lambda s: s.copy(), "S", 3, True),
    (lambda s: copy.copy(s), "S", 3, True),
    (lambda s: copy.deepcopy(s), "S", 3, True),
    (lambda s: s.reverse(), "S_reversed", 3, False),
    (lambda s: s.reverse().reverse(), "S", 3, False),
    (lambda s: s.repeat(3), "S**3", 3, False),
    (lambda s: s.repeat(2.7), "S**2", 3, False),
    (lambda s: s.repeat(3).repeat(2), "S**3**2", 3, False),
    (lambda s: s.inverse(), "S_dagger", 3, False),
    (lambda s: s.inverse().inverse(), "S", 3, False),
    (lambda s: s.dagger(), "S_dagger", 3, False),
    (lambda s: s.decompose(), "S", 3, False),
    (lambda s: s.decompose(0), "S", 3, False),
    (lambda s: s.control(2), "S_controlled_by_2_qubits", 5, False),
    (lambda s: s.control(True), "S_controlled_by_1_qubits", 4, False),
])
def test_derived_sequences(seq, derive, name, num_qubits, attrs):
    before = list(seq)
    version = seq.version
    result = derive(seq)
    assert type(result) is GateChainPacked and result is not seq and result._native is not seq._native
    assert (result.get_name(), result._num_qubits, result.dtype) == (name, num_qubits, np.complex64)
    assert (getattr(result, "note", None) is seq.note) is attrs
    assert list(seq) == before and seq.version == version and seq.get_name() == "S"


def test_derived_sequences_are_of_the_receivers_class(seq):
    class Mine(GateChainPacked):
        pass

    mine = Mine(3, "M", _native=seq._native)
    for derive in (lambda s: s.copy(), lambda s: s.reverse(), lambda s: s.repeat(1), lambda s: s.inverse(),
                   lambda s: s.decompose(), lambda s: s.control(1)):
        assert type(derive(mine)) is Mine


def test_deepcopy_memo(seq):
    memo = {}
    first = seq.__deepcopy__(memo)
    assert seq.__deepcopy__(memo) is first and memo[id(seq)] is first
    marker = object()
    assert seq.__deepcopy__({id(seq): marker}) is marker


def test_transformations_of_the_gates(seq):
    g = gates_abc()
    assert list(seq.repeat(2)) == g * 2
    assert list(seq.reverse()) == [QuantumGate("h", 2), QuantumGate("rx", 1, parameter=0.5),
                                   QuantumGate("x", 0, control=2, name="X0")]
    assert list(seq.inverse()) == [gate.dagger() for gate in reversed(g)]
    assert list(seq.decompose(0)) == g and list(seq.repeat(1)) == g
    assert list(GateChainPacked(2, "E").repeat(5)) == []
    assert list(GateChainPacked(0, "E").reverse()) == [] and GateChainPacked(0, "E").reverse().get_name() == "E_reversed"


def test_control_wraps_the_receiver(seq):
    controlled = seq.control(2)
    (gate,) = list(controlled)
    assert (gate.id, gate.target, gate.control, gate.control_state, gate.name) == (
        "block", (0, 1, 2), (3, 4), (1, 1), "S")
    assert type(gate.block_gate_sequence) is _PackedBlockView and list(gate.block_gate_sequence) == gates_abc()
    seq.add_gate(QuantumGate("h", 1))
    assert list(controlled[0].block_gate_sequence) == gates_abc()
    assert controlled.version == 1
    (free,) = list(seq.control(0))
    assert free.control == () and free.control_state == ()


def test_append(seq):
    child = packed_of([QuantumGate("cx", 1, control=0)], 2, "child")
    seq.append(child, [1, 2])
    block = seq[-1]
    assert (block.id, block.target, block.name, list(block.block_gate_sequence)) == (
        "block", (1, 2), "child", [QuantumGate("cx", 1, control=0)])
    child.add_gate(QuantumGate("h", 0))
    assert len(seq[-1].block_gate_sequence) == 1
    plain = GateChain(2, "plain")
    plain.add_gate(QuantumGate("h", 0))
    seq.append(plain, 0, control=1, control_state=0)
    plain.add_gate(QuantumGate("h", 1))
    assert list(seq[-1].block_gate_sequence) == [QuantumGate("h", 0)] and seq[-1].control_state == (0,)
    before = list(seq)
    seq.append(seq, [0, 1, 2])
    assert list(seq[-1].block_gate_sequence) == before and len(seq) == len(before) + 1


def test_append_builds_through_the_receivers_methods():
    class Traced(GateChainPacked):
        def gateCreator(self, *args, **kwargs):
            seen.append(kwargs["gate_id"])
            return super().gateCreator(*args, **kwargs)

        def add_gate(self, gate, prepend=False):
            seen.append("add")
            super().add_gate(gate, prepend)

    seen = []
    seq = Traced(2, "T")
    seq.add_gate(QuantumGate("h", 0))
    seq.append(packed_of([QuantumGate("h", 0)], 1), [1])
    seq.control(1)
    assert seen == ["add", "block", "add", "block", "add"]


@pytest.mark.parametrize("call, error, text", [
    (lambda s: s.repeat(0), ValueError, "times must be positive"),
    (lambda s: s.repeat(-1), TypeError, ""),
    (lambda s: s.repeat("2"), TypeError, "Argument 'times' has incorrect type (expected int, got str)"),
    (lambda s: s.repeat(2**62).repeat(4), OverflowError, "repeated gate sequence is too large"),
    (lambda s: s.repeat(2**64), TypeError, ""),
    (lambda s: s.decompose(-1), ValueError, "n must be a non-negative integer."),
    (lambda s: s.decompose(n=True), TypeError, "n must be a non-negative integer."),
    (lambda s: s.decompose(n=1.0), TypeError, "n must be a non-negative integer."),
    (lambda s: s.decompose(1, 5), TypeError, "not iterable"),
    (lambda s: s.decompose(1, [object()]), RuntimeError, ""),
    (lambda s: s.control(-1), ValueError, "num_control_qubits must be non-negative"),
    (lambda s: s.control("1"), TypeError, "Argument 'num_control_qubits'"),
    (lambda s: s.control(2, control_state=(1,)), ValueError,
     "control_state length must equal number of control qubits."),
    (lambda s: s.control(1, control_state=(2,)), ValueError, "control_state must contain only 0 or 1."),
    (lambda s: s.check_new_name(None), TypeError, "Argument 'end' has incorrect type (expected str, got NoneType)"),
    (lambda s: s.append(packed_of([], 1), []), ValueError, "QuantumGate must have at least one target qubit."),
    (lambda s: s.append(packed_of([], 1), [0], control=[0]), ValueError, "Targets and controls must not overlap."),
    (lambda s: s.append(object(), [0]), AttributeError, "data"),
    (lambda s: s.append(GateChain(1), [2**40]), RuntimeError, ""),
])
def test_refusals_leave_the_receiver_unchanged(seq, call, error, text):
    before, version = list(seq), seq.version
    with pytest.raises(error) as info:
        call(seq)
    assert text in str(info.value)
    assert list(seq) == before and seq.version == version and seq.get_name() == "S"


def test_empty_and_zero_qubit_controls():
    with pytest.raises(ValueError, match="QuantumGate must have at least one target qubit."):
        GateChainPacked(0, "Z").control(1)


def test_reverse_with_a_negative_qubit_count():
    with pytest.raises(ValueError, match="num_qubits must be non-negative"):
        GateChainPacked(-1).reverse()


def test_check_new_name():
    seq = GateChainPacked(1, "a_x")
    assert [seq.check_new_name(e) for e in ("_x", "", "_y", "a_x")] == ["a", "a_x", "a_x_y", ""]
    seq._name = "S_dagger_reversed"
    assert seq.inverse().get_name() == "S_dagger_reversed_dagger"
    seq._name = 5
    with pytest.raises(AttributeError):
        seq.check_new_name("_x")


def test_decompose_name_filters():
    inner = [QuantumGate("h", 0)]
    gates = [QuantumGate("block", [1], name="S", block_gate_sequence=inner),
             QuantumGate("block", [0], block_gate_sequence=inner),
             QuantumGate("block", [0], name="S", block_gate_sequence=[])]
    seq = packed_of(gates, 2)
    by_text, by_list = seq.decompose(name="S"), seq.decompose(name=["S"])
    assert list(by_text) == list(by_list) == [QuantumGate("h", 1), gates[1]]
    assert list(seq.decompose(name=[])) == gates
    assert list(seq.decompose(name="BLOCK")) == [gates[0], QuantumGate("h", 0), gates[2]]


def test_decomposed_child():
    block = QuantumGate("block", [4, 7, 9], control=[1], control_state=[0])
    child = QuantumGate("rx", [2], control=[0], control_state=[0], parameter=0.5, name="r")
    mapped = GateChainPacked._decomposed_child(block, child)
    assert mapped == QuantumGate("rx", [9], control=[1, 4], control_state=[0, 0], parameter=0.5, name="r")
    with pytest.raises(IndexError):
        GateChainPacked._decomposed_child(block, QuantumGate("h", 3))


def test_derived_sequences_are_isolated(seq):
    derived = [seq.copy(), seq.repeat(2), seq.reverse(), seq.inverse(), seq.decompose(), seq.control(1)]
    snapshots = [list(d) for d in derived]
    seq.add_gate(QuantumGate("z", 0))
    seq.data()[0] = QuantumGate("y", 1)
    assert [list(d) for d in derived] == snapshots
    before = list(seq)
    for d in derived:
        d.add_gate(QuantumGate("t", 0))
        del d.data()[0]
    assert list(seq) == before


def test_packed_children_keep_or_renew_their_snapshot():
    child = packed_of([QuantumGate("h", 0)], 1, "c")
    seq = GateChainPacked(2)
    seq.append(child, [0])
    seq.append(child, [1])
    first, second = (seq._native.components(i)[7] for i in range(2))
    assert first is second and seq._native.block_resource_count == 1
    child.add_gate(QuantumGate("x", 0))
    seq.append(child, [1])
    third = seq._native.components(2)[7]
    assert third is not first and len(third) == 2 and seq._native.block_resource_count == 2


def run(seq, state):
    out, _ = svkern.execute_gate_sequence_packed(seq._num_qubits, state, seq._native)
    return out


def bit_reversed(state, n):
    index = np.arange(1 << n)
    reversed_index = np.zeros_like(index)
    for q in range(n):
        reversed_index |= ((index >> q) & 1) << (n - 1 - q)
    return state[reversed_index]


@pytest.mark.parametrize("seed", range(8))
def test_on_the_executor(seed):
    rng = random.Random(seed)
    n = rng.randint(2, 4)
    seq = packed_of([random_gate(rng, n, 3, measurements=False) for _ in range(10)], n)
    start = np.random.default_rng(seed).normal(size=(1 << n, 2)) @ [1, 1j]
    start = start / np.linalg.norm(start)
    there = run(seq, start.copy())
    assert np.allclose(run(seq.inverse(), there.copy()), start)
    assert np.allclose(run(seq.reverse(), bit_reversed(start, n).copy()), bit_reversed(there, n))


@pytest.mark.parametrize("levels", [3, 2**64 - 1, 2**64, 10**30, np.uint64(2**64 - 1)])
def test_decompose_beyond_the_nesting_depth_expands_fully(levels):
    inner = packed_of([QuantumGate("h", 0), QuantumGate("rx", 1, parameter=0.5)], 2, "I")
    middle = packed_of([QuantumGate("x", 0)], 2, "M")
    middle.append(inner, [1, 0])
    seq = GateChainPacked(2, "S")
    seq.append(middle, [0, 1])
    expanded = seq.decompose(levels)
    assert list(expanded) == [QuantumGate("x", 0), QuantumGate("h", 1), QuantumGate("rx", 0, parameter=0.5)]
    assert expanded.get_name() == "S"
