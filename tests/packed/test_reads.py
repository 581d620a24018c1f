import numpy as np
import pytest

from zelvane.backend.cgates import svkern
from zelvane.backend.gate.gatecore import QuantumGate
from zelvane.backend.gatechain.packed import GateChainPacked, _PackedBlockView, _PackedDataProxy

from helpers.isolated import TESTS_DIR, run_python
from helpers.sequences import packed_of


def test_new_sequence():
    seq = GateChainPacked(3)
    assert (len(seq), seq.version, seq.get_name(), seq.dtype, seq.has_measurement) == (
        0, 0, "Sequence", np.complex128, False)
    assert list(seq) == [] and not seq
    assert list(vars(seq)) == ["_num_qubits", "_name", "dtype", "_native", "_data_proxy"]
    assert type(seq._native) is svkern.GateChainPackedNative
    assert type(seq._data_proxy) is _PackedDataProxy and seq._data_proxy._owner is seq
    assert seq.data() is seq.data() is seq._data is seq._data_proxy


@pytest.mark.parametrize("num_qubits, stored", [
    (3, 3), (2.9, 2), (-2.9, -2), (True, 1), (-1, -1), (0, 0), (np.int64(5), 5), (2**80, 2**80)])
def test_qubit_count_conversion(num_qubits, stored):
    n = GateChainPacked(num_qubits)._num_qubits
    assert n == stored and type(n) is int


@pytest.mark.parametrize("args, kwargs, error, text", [
    (("3",), {}, TypeError, "Argument 'num_qubits' has incorrect type (expected int, got str)"),
    ((None,), {}, TypeError, "Argument 'num_qubits' has incorrect type (expected int, got NoneType)"),
    ((float("nan"),), {}, ValueError, "cannot convert float NaN to integer"),
    ((1j,), {}, TypeError, "int() argument must be"),
    ((2, None), {}, TypeError, "Argument 'name' has incorrect type (expected str, got NoneType)"),
    ((2, b"s"), {}, TypeError, "Argument 'name' has incorrect type (expected str, got bytes)"),
    (("3", None), {}, TypeError, "Argument 'num_qubits'"),
    ((2, "s", None, None), {}, TypeError, "positional"),
    ((), {}, TypeError, "missing 1 required positional argument: 'num_qubits'"),
    ((2,), {"colour": 1}, TypeError, "unexpected keyword argument 'colour'"),
])
def test_constructor_refusals(args, kwargs, error, text):
    with pytest.raises(error) as info:
        GateChainPacked(*args, **kwargs)
    assert text in str(info.value)


def test_name_subclass_is_refused_with_a_note():
    class Name(str):
        pass

    with pytest.raises(TypeError) as info:
        GateChainPacked(2, Name("s"))
    assert str(info.value).startswith("Argument 'name' has incorrect type (expected str, got Name). ")


def test_dtype_and_name_are_stored_unchanged():
    seq = GateChainPacked(2, "s", "complex64")
    assert seq.dtype == "complex64" and seq.get_name() == "s"
    seq.update_name("t")
    assert seq.get_name() == "t"
    with pytest.raises(TypeError, match="Argument 'name' has incorrect type"):
        seq.update_name(None)
    assert seq.get_name() == "t"
    seq._name = 5
    with pytest.raises(TypeError, match="^Expected str, got int$"):
        seq.get_name()
    seq._name = None
    assert seq.get_name() is None


def test_one_store_under_two_sequences(five):
    store = svkern.GateChainPackedNative()
    a, b = GateChainPacked(2, _native=store), GateChainPacked(3, "b", _native=store)
    assert a._packed_store_native is store and a._data._packed_store_native is store
    a.add_gate(five[0])
    b.add_gate(five[1])
    assert list(a) == list(b) == five[:2]
    assert a.version == b.version == store.version == 2


@pytest.mark.parametrize("index, expected", [
    (0, 0), (4, 4), (-1, 4), (-5, 0), (1.7, 1), (-0.5, 0), (True, 1), (np.int32(2), 2), (np.float64(3.9), 3)])
def test_index_reads(seq5, five, index, expected):
    gate = seq5[index]
    assert gate == five[expected] and type(gate) is QuantumGate


@pytest.mark.parametrize("index, error, text", [
    (5, IndexError, "gate index out of range"),
    (-6, IndexError, "gate index out of range"),
    (2**64, IndexError, "gate index out of range"),
    (-(2**64), IndexError, "gate index out of range"),
    ("1", TypeError, "Argument 'index' has incorrect type (expected int, got str)"),
    (None, TypeError, "Argument 'index' has incorrect type (expected int, got NoneType)"),
    (float("inf"), OverflowError, "cannot convert float infinity to integer"),
])
def test_index_refusals(seq5, index, error, text):
    before = seq5.version
    with pytest.raises(error) as info:
        seq5[index]
    assert str(info.value) == text
    assert seq5.version == before


@pytest.mark.parametrize("piece", [slice(1, 3), slice(None, None, -1), slice(3, 100), slice(5, 2),
                                   slice(-2, None), slice(None, None, 2), slice(10**30, None, -3)])
def test_slices_read_like_lists(seq5, five, piece):
    assert seq5[piece] == five[piece]
    assert seq5.data()[piece] == five[piece]


def test_slice_with_step_zero(seq5):
    with pytest.raises(ValueError):
        seq5[::0]


def test_reads_are_new_snapshots(seq5, five):
    first, second = seq5[0], seq5[0]
    assert first == second and first is not second
    # the stored display name "measure" and the default name come back as given
    assert seq5[4].name == "measure" and seq5[0].name == "H" and seq5[3].name == "mine"


def test_unitary_display_names_read_back():
    # The store keeps no label for the name "U" of "unitary" and reports "U"
    # for it; the record's own default name "UNITARY" is kept as a label.
    matrix = np.eye(2)
    seq = packed_of([QuantumGate("unitary", [0], matrix=matrix, name="U"), QuantumGate("unitary", [0], matrix=matrix)])
    assert [g.name for g in seq] == ["U", "UNITARY"]
    assert seq[0].stored_matrix is matrix


def test_composite_gate_reads_back_with_a_lazy_view(five):
    block = QuantumGate("block", [0, 1, 2, 3], block_gate_sequence=five)
    seq = packed_of([block])
    a, b = seq[0], seq[0]
    view_a, view_b = a.block_gate_sequence, b.block_gate_sequence
    assert type(view_a) is _PackedBlockView and view_a is not view_b
    assert view_a._packed_store_native is view_b._packed_store_native
    assert a == b == block and list(view_a) == five


def test_snapshot_rule_on_any_store_object(five):
    class Store:
        def components(self, index):
            return self.items[index]

    store = Store()
    store.items = [("h", (0,), (), (), None, None, None, None, None),
                   ["rx", (0,), (), (), (0.5,), "r", None, None, None],
                   iter(("x", (1,), (0,), (0,), None, None, None, None, None)),
                   ("h", (0,)),
                   ("h",) * 10,
                   ("rx", (0,), (), (), (1.0, 2.0), None, None, None, None)]
    snap = GateChainPacked._snapshot_native
    assert snap(store, 0) == QuantumGate("h", 0)
    assert snap(store, 1.9) == QuantumGate("rx", 0, parameter=0.5, name="r")
    assert snap(store, 2) == QuantumGate("x", 1, control=0, control_state=0)
    with pytest.raises(ValueError, match="not enough values to unpack"):
        snap(store, 3)
    with pytest.raises(ValueError, match="too many values to unpack"):
        snap(store, 4)
    with pytest.raises(ValueError, match="takes 1 parameter"):
        snap(store, 5)
    with pytest.raises(TypeError, match="Argument 'index'"):
        snap(store, "0")


def test_storage_reports(seq5):
    breakdown = seq5.storage_breakdown
    assert list(breakdown) == ["records", "auxiliary", "resources", "strings", "total", "record_slices",
                               "shared_record_pages", "int_arena", "parameter_arena", "resource_count",
                               "block_resource_count"]
    assert all(type(v) is int for v in breakdown.values())
    assert breakdown["total"] == seq5.storage_bytes == seq5._native.storage_bytes
    assert seq5.has_measurement is True and seq5.version == 5 and len(seq5) == 5


def test_reports_convert_what_a_foreign_store_answers():
    class Store:
        version = 7.5
        storage_bytes = np.int64(12)
        resource_count = 1.0
        block_resource_count = True

        def memory_usage(self):
            return {"a": 2.5, "b": np.int8(3)}

        def has_measurement(self):
            return [0]

        def __len__(self):
            return 3

    seq = GateChainPacked(1, _native=Store())
    assert (seq.version, seq.storage_bytes, seq.has_measurement, len(seq)) == (7, 12, True, 3)
    assert seq.storage_breakdown == {"a": 2, "b": 3, "resource_count": 1, "block_resource_count": 1}


def test_iteration_is_lazy_and_sees_changes(seq5, five):
    it = iter(seq5)
    seq5.add_gate(five[0])  # before the first request: counted
    assert len(list(it)) == 6
    it = iter(seq5)
    assert next(it) == five[0]
    seq5.add_gate(five[1])  # after the length was read: not visited
    assert len(list(it)) == 5
    it = iter(seq5)
    next(it)
    del seq5.data()[2:]
    with pytest.raises(IndexError, match="gate index out of range"):
        list(it)


@pytest.mark.parametrize("hook", ["__len__", "__getitem__"])
def test_stop_iteration_inside_iteration_is_an_error_not_an_end(five, hook):
    # The walk is a generator: a StopIteration escaping its body must not
    # pass for the end of the sequence and silently drop gates.
    class Faulty(GateChainPacked):
        def __len__(self):
            if hook == "__len__":
                raise StopIteration
            return super().__len__()

        def __getitem__(self, index):
            if hook == "__getitem__" and index == 1:
                raise StopIteration
            return super().__getitem__(index)

    seq = Faulty(2)
    seq.add_gate(five[0])
    seq.add_gate(five[1])
    it = iter(seq)
    with pytest.raises(RuntimeError, match="generator raised StopIteration") as info:
        list(it)
    assert isinstance(info.value.__cause__, StopIteration)
    assert list(it) == []


ITERATOR_DRAINED_DURING_A_READ = """
    import gc, sys
    from zelvane.backend.gatechain.packed import GateChainPacked

    hook = sys.argv[1]
    kept, busy = [], False

    def drain():
        # Runs the same iterator from inside its own read, then lets go of
        # every other reference to the sequence and reuses freed memory.
        global busy
        if busy:
            return
        busy = True
        try:
            for _ in it:
                pass
        except ValueError as error:
            print("inner:", error)
        gc.collect()
        kept.extend(bytes([0x41]) * n for n in range(16, 160, 8) for _ in range(200))

    class Sub(GateChainPacked):
        # Each hook lets go of its own reference before draining.
        def _normalize_index(self, index):
            if hook == "_normalize_index":
                del self
                drain()
            return index

        def __len__(self):
            if hook == "__len__":
                del self
                drain()
            return 3

    seq = Sub(1, "S")
    seq.addMultiTargetGate("h", [0, 0, 0])
    it = iter(seq)
    del seq
    print("read:", next(it).id, "then", [gate.id for gate in it])
"""


@pytest.mark.parametrize("hook", ["_normalize_index", "__len__"])
def test_iteration_keeps_its_sequence_through_a_reentrant_read(hook):
    # As a generator: running it from inside its own step is refused, and the
    # step under way still has its sequence when every other holder is gone.
    result = run_python(ITERATOR_DRAINED_DURING_A_READ, hook)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout == "inner: generator already executing\nread: h then ['h', 'h']\n"


LOOKUP_IN_A_REPLACED_DICT = """
    import sys
    sys.path.insert(0, sys.argv[1])
    from helpers.hostile_keys import replacing_key
    from zelvane.backend.gatechain.packed import GateChainPacked

    seq = GateChainPacked(1, "S")
    seq.addMultiTargetGate("h", [0])
    seq.__dict__[replacing_key(seq, "_normalize_index")] = 1
    print(seq[0].id, seq[0].id)
"""


def test_reads_survive_a_key_that_replaces_the_instance_dict():
    # Before its fast path a read asks whether the instance shadows its hooks;
    # that look-up must hold the dictionary it searches.
    result = run_python(LOOKUP_IN_A_REPLACED_DICT, TESTS_DIR)
    assert result.returncode == 0 and result.stdout == "h h\n", result.stderr[-2000:]


def test_subclass_read_hooks_take_part(five):
    class Traced(GateChainPacked):
        def _normalize_index(self, index):
            calls.append(("normalize", index))
            return super()._normalize_index(index)

        @staticmethod
        def _snapshot_native(native, index):
            calls.append(("snapshot", index))
            return GateChainPacked._snapshot_native(native, index)

    calls = []
    seq = Traced(2)
    seq.add_gate(five[0])
    seq.add_gate(five[1])
    assert seq[-1] == five[1] and list(seq) == five[:2] and seq[:1] == five[:1]
    assert calls == [("normalize", -1), ("snapshot", 1), ("normalize", 0), ("snapshot", 0),
                     ("normalize", 1), ("snapshot", 1), ("normalize", 0), ("snapshot", 0)]


def test_equality_hash_and_truth_are_the_objects_own(seq5):
    other = GateChainPacked(4, _native=seq5._native)
    assert seq5 != other and seq5 == seq5
    assert hash(seq5) == hash(seq5)
    assert bool(seq5) and not GateChainPacked(1)
