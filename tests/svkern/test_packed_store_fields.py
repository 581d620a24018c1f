"""Gates in and out of the packed store: encoding, field conversion, editing."""

import sys

import numpy as np
import pytest

from helpers.packed import fields
from zelvane.backend.cgates import svkern

Store = svkern.GateChainPackedNative

FIELD_NAMES = (
    "id", "target", "control", "control_state", "parameter", "name",
    "stored_matrix", "block_gate_sequence", "classical_target",
)


class Gate:
    """Answers the gate attribute protocol, as gate records do."""

    def __init__(self, id, target=(), control=(), control_state=None, parameter=None, name=None,
                 stored_matrix=None, block_gate_sequence=None, classical_target=None):
        self.id = id
        self.target = target
        self.control = control
        self.control_state = control_state
        self.parameter = parameter
        self.name = name
        self.stored_matrix = stored_matrix
        self.block_gate_sequence = block_gate_sequence
        self.classical_target = classical_target


class SlottedGate:
    """The same attributes as __slots__ fields, which the store reads in place."""

    __slots__ = FIELD_NAMES

    def __init__(self, *values):
        for name, value in zip(FIELD_NAMES, values):
            setattr(self, name, value)


class PackedSequence:
    """A sequence object that hands out its store, as packed sequences do."""

    def __init__(self, native):
        self._native = native

    @property
    def _packed_store_native(self):
        return self._native


def add_by_fields(store, f):
    store.append_fields(*f)


def add_by_insert(store, f):
    store.insert_fields(len(store), *f)


def add_by_object(store, f):
    store.append_gate(Gate(*f))


def add_by_slotted_object(store, f):
    store.append_gate(SlottedGate(*f))


@pytest.fixture(params=[add_by_fields, add_by_insert, add_by_object, add_by_slotted_object],
                ids=["fields", "insert", "object", "slotted"])
def add(request):
    return request.param


def filled(*gates):
    store = Store()
    for f in gates:
        store.append_fields(*f)
    return store


MATRIX = np.eye(2, dtype=complex)

# (fields given, fields read back)
ROUND_TRIPS = [
    (fields("h", (0,)), ("h", (0,), (), (), None, None, None, None, None)),
    (fields("CX", (1,), (0,)), ("cx", (1,), (0,), (1,), None, None, None, None, None)),
    (fields("MyGate", [3, 1]), ("mygate", (3, 1), (), (), None, None, None, None, None)),
    (fields(""), ("", (), (), (), None, None, None, None, None)),
    (fields(b"RX", (2,), parameter=[0.25]), ("rx", (2,), (), (), (0.25,), None, None, None, None)),
    (fields(bytearray(b"Swap"), (0, 5)), ("swap", (0, 5), (), (), None, None, None, None, None)),
    (fields("h", (0,), name="H"), ("h", (0,), (), (), None, None, None, None, None)),
    (fields("h", (0,), name="Had"), ("h", (0,), (), (), None, "Had", None, None, None)),
    (fields("h", (0,), name=b"raw"), ("h", (0,), (), (), None, "raw", None, None, None)),
    (fields("unitary", (0, 1)), ("unitary", (0, 1), (), (), None, "UNITARY", None, None, None)),
    (fields("unitary", (0, 1), name="U"), ("unitary", (0, 1), (), (), None, "U", None, None, None)),
    (fields("p", (0,), parameter=()), ("p", (0,), (), (), (), None, None, None, None)),
    (fields("u", (0,), parameter=(1, 2, 3)), ("u", (0,), (), (), (1.0, 2.0, 3.0), None, None, None, None)),
    (fields("x", (3,), (3,), (0,)), ("x", (3,), (3,), (0,), None, None, None, None, None)),
    (fields("mcx", (0,), (1, 2, 4), (1, 0, 1)), ("mcx", (0,), (1, 2, 4), (1, 0, 1), None, None, None, None, None)),
    # a state of the wrong length is kept for the executor to refuse
    (fields("mcx", (0,), (1, 2), (0,)), ("mcx", (0,), (1, 2), (0,), None, None, None, None, None)),
    (fields("mcz", (0,), (1, 2), ()), ("mcz", (0,), (1, 2), (1, 1), None, None, None, None, None)),
    (fields("measure", (0, 1), classical=(1, 0)), ("measure", (0, 1), (), (), None, None, None, None, (1, 0))),
    (fields("measure", (0,), classical=()), ("measure", (0,), (), (), None, None, None, None, ())),
    (fields("barrier", range(4)), ("barrier", (0, 1, 2, 3), (), (), None, None, None, None, None)),
    # lists past the few values a gate keeps in place while it is converted
    (fields("barrier", range(9)), ("barrier", tuple(range(9)), (), (), None, None, None, None, None)),
    (fields("mcx", (0,), [1, 2, 3, 4, 5, 6], [1, 0, 1, 0, 1, 0]),
     ("mcx", (0,), (1, 2, 3, 4, 5, 6), (1, 0, 1, 0, 1, 0), None, None, None, None, None)),
    (fields("Custom", tuple(range(7)), parameter=[0.5] * 6, classical=range(5)),
     ("custom", tuple(range(7)), (), (), (0.5,) * 6, None, None, None, (0, 1, 2, 3, 4))),
    (fields("x", (-1, 2)), ("x", (-1, 2), (), (), None, None, None, None, None)),
    (fields("x", (-3,)), ("x", (-3,), (), (), None, None, None, None, None)),
    (fields("swap", (2, -1)), ("swap", (2, -1), (), (), None, None, None, None, None)),
    (fields("x", (0,), (-2,)), ("x", (0,), (-2,), (1,), None, None, None, None, None)),
    (fields("x", (np.int64(7),), [np.int32(2)]), ("x", (7,), (2,), (1,), None, None, None, None, None)),
    (fields("x", (2**31 - 1,), (-(2**31),)), ("x", (2**31 - 1,), (-(2**31),), (1,), None, None, None, None, None)),
    (fields("rz", (0,), parameter=(np.float32(0.5),)), ("rz", (0,), (), (), (0.5,), None, None, None, None)),
    (fields("x", (0,), matrix=MATRIX), ("x", (0,), (), (), None, None, MATRIX, None, None)),
    (fields("custom", (0,), matrix=MATRIX), ("custom", (0,), (), (), None, None, MATRIX, None, None)),
]


@pytest.mark.parametrize("given, expected", ROUND_TRIPS)
def test_round_trip_through_components(add, given, expected):
    store = filled(fields("x", (9,)))
    add(store, given)
    got = store.components(1)
    assert got == expected
    assert got[6] is expected[6]
    assert [type(v) for v in got[1] + got[2] + got[3]] == [int] * len(got[1] + got[2] + got[3])
    # a fields tuple fed back reads back the same
    store.append_fields(*got)
    assert store.components(2) == expected
    assert store.components(0) == ("x", (9,), (), (), None, None, None, None, None)


def test_stores_of_a_subclass_and_repeat_views_read_back_the_same():
    class Mine(Store):
        pass

    plain, mine = Store(), Mine()
    for given, _ in ROUND_TRIPS:
        plain.append_fields(*given)
        mine.append_fields(*given)
    views = [plain.repeat(2), plain.repeat(2).repeat(3), plain.copy()]
    n = len(ROUND_TRIPS)
    for i, (_, expected) in enumerate(ROUND_TRIPS):
        assert plain.components(i) == mine.components(i) == expected
        for view in views:
            assert view.components(i + n * (len(view) // n - 1)) == expected


def test_changes_to_a_gate_class_are_seen_on_the_next_append():
    class Local(SlottedGate):
        __slots__ = ()

    class Later(Local):
        __slots__ = ()

    store = Store()
    store.append_gate(Local(*fields("h", (0,))))
    moved, renamed = Local(*fields("h", (1,))), Later(*fields("h", (2,)))
    Local.target = property(lambda self: (7,))
    store.append_gate(moved)
    Later.name = property(lambda self: "renamed")
    store.append_gate(renamed)
    assert [store.components(i)[1:6:4] for i in range(3)] == [((0,), None), ((7,), None), ((7,), "renamed")]

    with pytest.raises(AttributeError):
        store.append_gate(SlottedGate.__new__(SlottedGate))
    assert len(store) == 3 and store.version == 3


QUANTUM_GATES = [
    dict(id="t", target=3),
    dict(id="CRZ", target=1, control=0, parameter=0.25),
    dict(id="mcx", target=0, control=[1, 2], control_state=[0, 1], name="mine"),
    dict(id="unitary", target=[0, 1], matrix=np.eye(4)),
    dict(id="swap", target=[4, 2]),
    dict(id="measure", target=[0, 1], classical_target=[1, 0]),
    dict(id="block", target=[2, 3], block_gate_sequence=[dict(id="h", target=0), dict(id="cx", target=1, control=0)]),
]


@pytest.mark.parametrize("spec", QUANTUM_GATES, ids=[g["id"] for g in QUANTUM_GATES])
def test_gate_records_read_back_as_their_attributes(spec):
    from zelvane.backend.gate.gatecore import QuantumGate

    def build(spec):
        children = spec.get("block_gate_sequence")
        if children is not None:
            spec = dict(spec, block_gate_sequence=[build(c) for c in children])
        return QuantumGate(**spec)

    gate = build(spec)
    store = Store()
    store.append_gate(gate)
    store.append_fields(*(getattr(gate, name) for name in FIELD_NAMES))
    by_gate, by_fields = store.components(0), store.components(1)
    assert by_gate[:7] + by_gate[8:] == by_fields[:7] + by_fields[8:]
    assert by_gate[:5] == (gate.id, gate.target, gate.control, gate.control_state, gate.parameter)
    assert by_gate[6] is gate.stored_matrix
    if gate.block_gate_sequence is not None:
        assert [by_gate[7].components(i) for i in range(len(by_gate[7]))] == \
            [by_fields[7].components(i) for i in range(len(by_fields[7]))]


@pytest.mark.parametrize("given", [
    fields("h", (0,)),
    fields("cx", (1,), (0,), (1,)),
    fields("crx", (1,), (0,), (1,), (0.3,)),
    fields("swap", (0, 1)),
    fields("rzz", (2, 3), parameter=(0.1,)),
    fields("unitary", (0,), name="U", matrix=MATRIX),
    fields("x", (0,), matrix=MATRIX),
    fields("p", (0,), parameter=()),
    fields("gp"),
])
def test_common_gates_need_only_their_record(given):
    store = filled(given, given)
    usage = store.memory_usage()
    assert usage["auxiliary"] == 0
    assert store.components(1)[0] == given[0].lower()


@pytest.mark.parametrize("given", [
    fields("x", (0, 1, 2)),
    fields("mcx", (0,), (1, 2)),
    fields("u", (0,), parameter=(1, 2, 3)),
    fields("x", (0,), (1,), (0,)),
    fields("x", (0,), control_state=()),  # no controls but a state: still default
    fields("cx", (1,), (0,)),  # a missing state with controls is not the default
    fields("h", (0,), name="Had"),
    fields("custom", (0,), matrix=MATRIX),
    fields("measure", (0,), classical=()),
    fields("x", (-1,)),
])
def test_gates_that_spill_into_a_side_record(given):
    store = filled(given)
    expected_spill = given != fields("x", (0,), control_state=())
    assert (store.memory_usage()["auxiliary"] > 0) == expected_spill


def test_matrices_are_kept_once_per_object():
    shared = np.eye(2, dtype=complex)
    store = Store()
    for q in range(1000):
        store.append_fields("x", (q % 7,), None, None, None, None, shared, None, None)
        store.append_fields("custom", (q % 7,), None, None, None, None, shared, None, None)
    assert store.resource_count == 1
    assert store.components(999)[6] is shared
    store.append_fields("x", (0,), None, None, None, None, shared.copy(), None, None)
    store.append_fields("x", (0,), None, None, None, None, shared.copy(), None, None)
    assert store.resource_count == 3


# (targets of the composite gate, whether a target list is stored)
@pytest.mark.parametrize("targets, list_stored", [
    ((0, 1), False),
    ((4, 5, 6), False),
    ((), False),
    ((2, 0), True),
    ((-2, -1, 0), False),
    ((-1, 3), True),
])
def test_composite_target_layouts(add, targets, list_stored):
    child = filled(fields("x", (0,)), fields("h", (1,)))
    store = Store()
    add(store, fields("block", targets, (7,), name="A", block=PackedSequence(child)))
    got = store.components(0)
    assert got[:3] == ("block", targets, (7,))
    assert got[5] == "A"
    assert [got[7].components(i) for i in range(len(got[7]))] == [child.components(0), child.components(1)]
    assert (store.memory_usage()["int_arena"] > 0) == list_stored


def test_plain_child_sequences_are_read_through_the_gate_protocol():
    inner = [Gate("t", (0,)), Gate("cx", (1,), (0,))]
    outer = [Gate("h", (2,)), Gate("block", (0, 1), block_gate_sequence=inner), Gate("s", (1,))]
    store = Store()
    store.append_gate(Gate("block", (3, 4, 5), name="outer", block_gate_sequence=outer))
    store.append_fields("block", (0,), None, None, None, None, None, iter([Gate("x", (0,))]), None)
    store.append_fields("block", (0,), None, None, None, None, None, [], None)
    child = store.components(0)[7]
    assert [child.components(i)[0] for i in range(3)] == ["h", "block", "s"]
    grandchild = child.components(1)[7]
    assert grandchild.components(1) == ("cx", (1,), (0,), (1,), None, None, None, None, None)
    assert store.components(1)[7].components(0)[0] == "x"
    assert len(store.components(2)[7]) == 0


@pytest.fixture
def high_recursion_limit():
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(10**7)
    yield
    sys.setrecursionlimit(old)


def test_too_deep_plain_nesting_raises_instead_of_crashing(high_recursion_limit):
    gate = Gate("x", (0,))
    for _ in range(100_000):
        gate = Gate("block", (0,), block_gate_sequence=[gate])
    store = Store()
    with pytest.raises(RecursionError):
        store.append_gate(gate)
    assert len(store) == 0 and store.version == 0
    gate = Gate("h", (0,))
    for _ in range(900):
        gate = Gate("block", (0,), block_gate_sequence=[gate])
    store.append_gate(gate)
    assert len(store) == 1


def test_packed_child_lookup_follows_hasattr():
    class Failing(list):
        def __init__(self, items, error):
            super().__init__(items)
            self.error = error

        @property
        def _packed_store_native(self):
            raise self.error

    store = Store()
    store.append_fields("block", (0,), None, None, None, None, None,
                        Failing([Gate("h", (0,))], AttributeError("none here")), None)
    assert store.components(0)[7].components(0)[0] == "h"
    with pytest.raises(ValueError, match="broken"):
        store.append_fields("block", (0,), None, None, None, None, None,
                            Failing([Gate("h", (0,))], ValueError("broken")), None)
    assert len(store) == 1


class BadIndex:
    def __index__(self):
        raise ZeroDivisionError


class NotAStore:
    _packed_store_native = 3


CAST_FAILURE = "Unable to cast Python instance of type "

# (field position, bad value, exception, message start)
BAD_FIELDS = [
    (1, 5, TypeError, None),
    (1, "ab", RuntimeError, CAST_FAILURE),
    (1, (1.5,), RuntimeError, CAST_FAILURE),
    (1, (2**31,), RuntimeError, CAST_FAILURE),
    (1, (BadIndex(),), RuntimeError, CAST_FAILURE),
    (2, (0, -(2**31) - 1), RuntimeError, CAST_FAILURE),
    (3, (2**40,), RuntimeError, CAST_FAILURE),
    (4, 0.5, TypeError, None),
    (4, "ab", RuntimeError, CAST_FAILURE),
    (4, (0.1, None), RuntimeError, CAST_FAILURE),
    (5, 5, RuntimeError, CAST_FAILURE),
    (7, 5, TypeError, None),
    (7, NotAStore(), RuntimeError, CAST_FAILURE),
    (7, [object()], AttributeError, None),
    (7, [Gate("x", "a")], RuntimeError, CAST_FAILURE),
    (8, 3, TypeError, None),
    (8, (0.5,), RuntimeError, CAST_FAILURE),
]


@pytest.mark.parametrize("position, value, error, message", BAD_FIELDS)
def test_bad_fields_are_refused_and_change_nothing(add, position, value, error, message):
    store = filled(fields("h", (0,)), fields("custom", (1,), name="keep"))
    before = store.memory_usage()
    bad = list(fields("x", (0,), name="new", matrix=MATRIX))
    bad[position] = value
    with pytest.raises(error) as info:
        add(store, tuple(bad))
    if message:
        assert str(info.value).startswith(message)
    assert len(store) == 2 and store.version == 2
    assert store.memory_usage() == before
    assert store.resource_count == 0
    assert store.components(1)[5] == "keep"


def test_set_gate_is_atomic_when_the_new_gate_is_bad():
    store = filled(fields("h", (0,)), fields("x", (1,)), fields("y", (2,)))
    with pytest.raises(RuntimeError):
        store.set_gate(1, Gate("z", (1.5,)))
    with pytest.raises(AttributeError):
        store.set_gate(1, object())
    assert store.version == 3
    assert [store.components(i)[0] for i in range(3)] == ["h", "x", "y"]


def test_gate_attributes_are_read_in_protocol_order():
    seen = []

    class Recording(Gate):
        def __getattribute__(self, name):
            if not name.startswith("__"):
                seen.append(name)
            return object.__getattribute__(self, name)

    Store().append_gate(Recording("x", (0,)))
    assert seen == ["classical_target", "block_gate_sequence", "stored_matrix", "name",
                    "parameter", "control_state", "control", "target", "id"]


@pytest.mark.parametrize("bad_id", [5, None, 1.0])
def test_gate_id_must_be_text(bad_id):
    store = Store()
    with pytest.raises(RuntimeError, match=CAST_FAILURE):
        store.append_gate(Gate(bad_id, (0,)))
    with pytest.raises(TypeError):
        store.append_fields(bad_id, (0,), None, None, None, None, None, None, None)
    assert len(store) == 0


def test_python_code_run_while_reading_cannot_corrupt_the_store():
    store = filled(fields("h", (0,)), fields("x", (1,)))

    class Shrinking:
        def __iter__(self):
            store.erase(0)
            store.erase(0)
            return iter([0])

    with pytest.raises(IndexError, match="gate insertion index out of range"):
        store.insert_fields(2, "y", Shrinking(), None, None, None, None, None, None, None)
    assert len(store) == 0

    class Growing:
        def __iter__(self):
            store.append_fields("s", (3,), None, None, None, None, None, None, None)
            return iter([4])

    store.append_fields("t", Growing(), None, None, None, None, None, None, None)
    assert [store.components(i)[:2] for i in range(2)] == [("s", (3,)), ("t", (4,))]


def test_insert_set_and_erase_keep_the_other_gates_in_place():
    store = filled(*[fields("x", (q,)) for q in range(5)])
    store.insert_fields(0, "h", (10,), None, None, None, None, None, None, None)
    store.insert_fields(3, "custom", (11,), (1,), (0,), (0.5, 0.25), "lbl", MATRIX, None, (2,))
    store.set_gate(6, Gate("rz", (12,), parameter=(1.0,)))
    store.erase(1)
    assert [store.components(i)[1] for i in range(len(store))] == [(10,), (1,), (11,), (2,), (3,), (12,)]
    assert store.components(2) == ("custom", (11,), (1,), (0,), (0.5, 0.25), "lbl", MATRIX, None, (2,))
    assert store.version == 5 + 2 + 2 + 1


@pytest.mark.parametrize("call, message", [
    (lambda s: s.insert_fields(3, "x", (0,), None, None, None, None, None, None, None),
     "gate insertion index out of range"),
    (lambda s: s.set_gate(2, Gate("x", (0,))), "gate index out of range"),
    (lambda s: s.erase(2), "gate index out of range"),
    (lambda s: s.components(2), "gate index out of range"),
])
def test_positions_past_the_end(call, message):
    store = filled(fields("h", (0,)), fields("x", (1,)))
    with pytest.raises(IndexError, match=message):
        call(store)
    assert len(store) == 2 and store.version == 2


def test_insert_at_the_size_appends():
    store = Store()
    store.insert_fields(0, "h", (0,), None, None, None, None, None, None, None)
    store.insert_fields(1, "x", (0,), None, None, None, None, None, None, None)
    assert [store.components(i)[0] for i in range(2)] == ["h", "x"]
    assert store.memory_usage()["record_slices"] == 1


def test_version_counts_every_edit_and_nothing_else():
    store = Store()
    steps = [
        (lambda: store.append_fields("h", (0,), None, None, None, None, None, None, None), 1),
        (lambda: store.append_gate(Gate("x", (1,))), 1),
        (lambda: store.insert_fields(0, "y", (2,), None, None, None, None, None, None, None), 1),
        (lambda: store.set_gate(1, Gate("z", (3,))), 2),
        (lambda: store.erase(0), 1),
        (lambda: store.components(0), 0),
        (lambda: store.copy(), 0),
        (lambda: store.repeat(3), 0),
        (lambda: store.memory_usage(), 0),
        (lambda: store.clear(), 1),
    ]
    expected = 0
    for step, rise in steps:
        step()
        expected += rise
        assert store.version == expected


def test_rebuild_keeps_shared_side_records_shared():
    labelled = fields("custom", (0, 1, 2), parameter=(1, 2, 3), name="L")
    one = filled(labelled)
    many = one.repeat(4)
    many.erase(0)
    assert len(many) == 3
    assert many.components(2) == one.components(0)
    figures = many.memory_usage()
    single = one.memory_usage()
    for key in ("auxiliary", "strings", "int_arena", "parameter_arena"):
        assert figures[key] == single[key], key


def test_rebuild_drops_what_no_gate_uses():
    store = filled(fields("h", (0,), name="gone", matrix=MATRIX), fields("x", (1,)))
    assert store.resource_count == 1
    store.erase(0)
    assert store.resource_count == 0
    assert store.memory_usage()["strings"] == 0
    assert store.components(0)[:2] == ("x", (1,))


def test_value_lists_crossing_arena_pages_read_back():
    # three values per gate never line up with the 16384-value arena pages
    store = Store()
    expected = []
    for k in range(6000):
        t = (k, k + 1, k + 2, k + 3)
        p = (k * 0.5, 1.0, 2.0)
        store.append_fields("custom", t, None, None, p, None, None, None, None)
        expected.append((t, p))
    assert [(store.components(k)[1], store.components(k)[4]) for k in range(6000)] == expected
