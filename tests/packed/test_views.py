import random
from collections.abc import MutableSequence, Sequence

import numpy as np
import pytest

from zelvane.backend.cgates import svkern
from zelvane.backend.gate.gatecore import QuantumGate
from zelvane.backend.gatechain.packed import GateChainPacked, _PackedBlockView

from helpers.sequences import packed_of

POOL = [
    QuantumGate("h", 0),
    QuantumGate("rz", 1, parameter=-0.5),
    QuantumGate("x", 2, control=[0, 1], control_state=[1, 0]),
    QuantumGate("block", [0, 1], name="B", block_gate_sequence=[QuantumGate("s", 0), QuantumGate("cx", 1, control=0)]),
    QuantumGate("measure", [1], classical_target=[0]),
]


def random_index(rng, n):
    return rng.randint(-n - 2, n + 2)


def random_slice(rng, n):
    pick = lambda: rng.choice([None, rng.randint(-n - 2, n + 2)])  # noqa: E731
    return slice(pick(), pick(), rng.choice([None, 1, 2, 3, -1, -2, True]))


def random_gates(rng):
    return [rng.choice(POOL) for _ in range(rng.randint(0, 3))]


def operations(rng, n):
    """One random operation, as a function applied to the proxy and to a list alike."""
    gate = rng.choice(POOL)
    i = random_index(rng, n)
    s = random_slice(rng, n)
    gates = random_gates(rng)
    stop = random_index(rng, n)
    empty_it = rng.random() < 0.2
    return rng.choice([
        ("get", lambda v: v[i]),
        ("get slice", lambda v: v[s]),
        ("set", lambda v: v.__setitem__(i, gate)),
        ("set slice", lambda v: v.__setitem__(s, gates)),
        ("set slice iterator", lambda v: v.__setitem__(s, iter(gates))),
        ("del", lambda v: v.__delitem__(i)),
        ("del slice", lambda v: v.__delitem__(s)),
        ("insert", lambda v: v.insert(i, gate)),
        ("append", lambda v: v.append(gate)),
        ("extend", lambda v: v.extend(gates)),
        ("iadd", lambda v: v.__iadd__(gates) and None),
        ("pop", lambda v: v.pop()),
        ("pop at", lambda v: v.pop(i)),
        ("remove", lambda v: v.remove(gate)),
        ("reverse", lambda v: v.reverse()),
        ("index", lambda v: v.index(gate)),
        ("index range", lambda v: v.index(gate, i, stop)),
        ("count", lambda v: v.count(gate)),
        ("in", lambda v: gate in v),
        ("eq", lambda v: v == gates),
        ("len", lambda v: len(v)),
        ("reversed", lambda v: list(reversed(v))),
        ("clear", lambda v: v.clear() if empty_it else None),
    ])


def outcome(fn, view):
    try:
        return "ok", fn(view)
    except Exception as exc:  # compared by type with the list's
        return "raised", type(exc)


@pytest.mark.parametrize("seed", range(25))
def test_list_view_acts_like_a_list(seed):
    rng = random.Random(seed)
    reference = [rng.choice(POOL) for _ in range(rng.randint(0, 6))]
    seq = packed_of(reference)
    proxy = seq.data()
    for _ in range(60):
        label, fn = operations(rng, len(reference))
        version = seq.version
        before = list(reference)
        got, want = outcome(fn, proxy), outcome(fn, reference)
        assert got == want, (label, before)
        assert list(proxy) == reference, (label, before)
        if got[0] == "raised":
            assert seq.version == version, label


def test_view_classes_and_identity():
    seq = GateChainPacked(2)
    proxy = seq.data()
    assert isinstance(proxy, MutableSequence) and not proxy and len(proxy) == 0
    assert proxy is seq.data() and proxy._owner is seq
    view = _PackedBlockView(svkern.GateChainPackedNative())
    assert isinstance(view, Sequence) and not isinstance(view, MutableSequence)
    assert not view and list(view) == []
    for obj in (proxy, view):
        with pytest.raises(TypeError):
            hash(obj)
    assert proxy == [] and proxy == () and proxy == "" and view == []


@pytest.fixture
def ten():
    gates = [QuantumGate("rx", q % 3, parameter=q / 10) for q in range(10)]
    return gates, packed_of(gates)


@pytest.mark.parametrize("piece, values, expected", [
    (slice(3, 1), [POOL[0]], lambda g: g[:3] + [POOL[0]] + g[3:]),
    (slice(20, 30), [POOL[0]], lambda g: g + [POOL[0]]),
    (slice(1, 1), POOL[:2], lambda g: g[:1] + POOL[:2] + g[1:]),
    (slice(None), POOL[:2], lambda g: POOL[:2]),
    (slice(2, 8), [], lambda g: g[:2] + g[8:]),
    (slice(8, 2, -2), POOL[:3], lambda g: g[:4] + [POOL[2]] + g[5:6] + [POOL[1]] + g[7:8] + [POOL[0]] + g[9:]),
])
def test_slice_assignment(ten, piece, values, expected):
    gates, seq = ten
    seq.data()[piece] = values
    assert list(seq) == expected(gates)


def test_extended_slice_size_mismatch_changes_nothing():
    seq = packed_of(POOL[:4])
    with pytest.raises(ValueError) as info:
        seq.data()[::2] = [POOL[0]]
    assert str(info.value) == "attempt to assign sequence of size 1 to extended slice of size 2"
    assert list(seq) == POOL[:4] and seq.version == 4


def test_reversal_through_a_backward_slice_replaces_the_last_position_first():
    class Traced(GateChainPacked):
        def _set_gate(self, index, gate):
            order.append(index)
            super()._set_gate(index, gate)

    order = []
    seq = Traced(3)
    for g in POOL[:4]:
        seq.add_gate(g)
    proxy = seq.data()
    proxy[::-1] = proxy.copy()
    assert order == [3, 2, 1, 0] and list(seq) == POOL[3::-1] and seq.version == 4 + 8


@pytest.mark.parametrize("values, error", [
    ([POOL[0], "x"], TypeError),
    (POOL[0], TypeError),
    ([POOL[0], QuantumGate("h", 2**32)], RuntimeError),
])
@pytest.mark.parametrize("piece", [slice(0, 2), slice(None, None, 2)])
def test_slice_assignment_refusals_change_nothing(values, error, piece):
    seq = packed_of(POOL[:4])
    with pytest.raises(error) as info:
        seq.data()[piece] = values
    if values is not POOL[0] and error is TypeError:
        assert str(info.value) == "gate must be a QuantumGate instance"
    assert list(seq) == POOL[:4] and seq.version == 4


def test_item_assignment_takes_only_a_gate():
    seq = packed_of(POOL[:2])
    with pytest.raises(TypeError, match="gate must be a QuantumGate instance"):
        seq.data()[0] = [POOL[2]]
    seq.data()[0] = POOL[2]
    assert list(seq) == [POOL[2], POOL[1]] and seq.version == 4


def test_slice_deletion_goes_from_the_end():
    class Traced(GateChainPacked):
        def _delete_gate(self, index):
            order.append(index)
            super()._delete_gate(index)

    for piece, expected in ((slice(None, None, 2), [4, 2, 0]), (slice(None, None, -2), [4, 2, 0]),
                            (slice(1, 4), [3, 2, 1]), (slice(None), [4, 3, 2, 1, 0])):
        order = []
        seq = Traced(3)
        for g in POOL:
            seq.add_gate(g)
        del seq.data()[piece]
        assert order == expected


def test_inherited_operations(five):
    seq = packed_of(five)
    proxy = seq.data()
    assert proxy.pop() == five[4] and len(seq) == 4
    proxy.extend(proxy)
    assert list(seq) == five[:4] * 2
    proxy += [five[4]]
    assert proxy[-1] == five[4]
    assert proxy.index(five[1], 2) == 5 and proxy.count(five[0]) == 2 and five[3] in proxy
    proxy.remove(five[0])
    assert proxy[0] == five[1]
    proxy.clear()
    assert len(seq) == 0 and not proxy
    assert proxy.copy() == [] and type(proxy.copy()) is list


def test_proxy_equality(five):
    seq = packed_of(five)
    proxy = seq.data()
    assert proxy == proxy.copy() and proxy == tuple(proxy) and tuple(proxy) == proxy
    assert proxy != seq and not (proxy == seq)
    assert proxy != iter(five) and proxy != set() and proxy != np.array(five, dtype=object)
    assert proxy != five[:4] and proxy != five[:4] + [five[0]]
    other = packed_of(five)
    assert proxy == other.data() and other.data() == proxy
    assert proxy.__eq__(5) is False


def test_block_view_reads(five):
    store = packed_of(five[:3])._native
    view = _PackedBlockView(store)
    assert view._packed_store_native is store and view._native is store and len(view) == 3
    for index, expected in (("1", 1), (1.9, 1), (b"2", 2), (-3, 0), (True, 1)):
        assert view[index] == five[expected]
    for index, error in ((3, IndexError), (-4, IndexError), (2**64, IndexError), (None, TypeError), ("x", ValueError)):
        with pytest.raises(error):
            view[index]
    assert view[::-1] == five[2::-1] and view[5:2] == []
    with pytest.raises(TypeError):
        view[0] = five[0]
    with pytest.raises(TypeError):
        del view[0]
    assert list(reversed(view)) == five[2::-1] and view.index(five[2]) == 2 and view.count(five[1]) == 1


def test_block_view_reads_through_the_class_snapshot_rule(five, monkeypatch):
    seen = []
    real = GateChainPacked._snapshot_native

    def traced(native, index):
        seen.append(index)
        return real(native, index)

    monkeypatch.setattr(GateChainPacked, "_snapshot_native", staticmethod(traced))
    view = _PackedBlockView(packed_of(five)._native)
    assert view[-1] == five[4] and seen == [4]


def test_composite_gates_compare_through_their_views(five):
    block = QuantumGate("block", [0, 1, 2, 3], block_gate_sequence=five)
    seq = packed_of([block])
    first, second = seq[0], seq[0]
    assert first == second == block and first is not second
    assert first.block_gate_sequence is not second.block_gate_sequence
    changed = QuantumGate("block", [0, 1, 2, 3], block_gate_sequence=five[:4] + [five[0]])
    assert seq[0] != changed


def test_deeply_nested_equality_raises_recursion_error():
    child = svkern.GateChainPackedNative()
    child.append_fields("h", (0,), None, None, None, None, None, None, None)
    for _ in range(3000):
        parent = svkern.GateChainPackedNative()
        parent.append_fields("block", (0,), None, None, None, None, None, child, None)
        child = parent
    a, b = _PackedBlockView(child), _PackedBlockView(child.copy())
    with pytest.raises(RecursionError):
        a == b
