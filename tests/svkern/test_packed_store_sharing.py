"""Copies, page sharing, repeat views and child snapshots of the packed store."""

import pytest

from zelvane.backend.cgates import svkern

Store = svkern.GateChainPackedNative

PAGE = 16384


def add(store, id, target=(0,), control=None, state=None, parameter=None, name=None, block=None):
    store.append_fields(id, target, control, state, parameter, name, None, block, None)


def ids(store):
    return [store.components(i)[0] for i in range(len(store))]


def targets(store):
    return [store.components(i)[1][0] for i in range(len(store))]


def own_figures(store):
    """Memory figures that an edit of another store sharing the pages leaves alone."""
    usage = store.memory_usage()
    del usage["shared_record_pages"]
    return usage


def numbered(n, id="x"):
    store = Store()
    for q in range(n):
        add(store, id, (q,))
    return store


def test_page_holds_16384_records():
    store = numbered(PAGE)
    assert store.memory_usage()["record_slices"] == 1
    add(store, "h", (7,))
    assert store.memory_usage()["record_slices"] == 2
    assert store.components(PAGE - 1)[1] == (PAGE - 1,)
    assert store.components(PAGE)[:2] == ("h", (7,))
    with pytest.raises(IndexError, match="gate index out of range"):
        store.components(PAGE + 1)


def test_copy_shares_pages_and_version():
    store = numbered(PAGE + 3)
    store.erase(0)
    copy = store.copy()
    assert copy.version == store.version == PAGE + 4
    assert targets(copy) == targets(store)
    for s in (store, copy):
        assert s.memory_usage()["shared_record_pages"] == 2
    assert copy.memory_usage()["records"] == store.memory_usage()["records"]


@pytest.mark.parametrize("edit", [
    lambda s: add(s, "custom", (5, 6, 7), (1, 2), (0, 1), (0.5, 0.25), "L"),
    lambda s: s.insert_fields(1, "y", (9,), None, None, None, None, None, None, None),
    lambda s: s.set_gate(0, type("G", (), dict(id="z", target=(8,), control=None, control_state=None,
                                                parameter=None, name=None, stored_matrix=None,
                                                block_gate_sequence=None, classical_target=None))()),
    lambda s: s.erase(1),
    lambda s: s.clear(),
], ids=["append", "insert", "set", "erase", "clear"])
@pytest.mark.parametrize("edited", ["source", "copy"])
def test_edits_on_either_side_of_a_copy_stay_there(edit, edited):
    # Side records and arena lists in partly filled shared pages: both sides
    # then append their own, which must not land in each other's pages.
    source = Store()
    add(source, "x", (0,))
    add(source, "custom", (1, 2, 3), (4, 5), (1, 0), (1.0, 2.0), "A")
    add(source, "h", (2,))
    copy = source.copy()
    before = [source.components(i) for i in range(3)]
    changed, kept = (source, copy) if edited == "source" else (copy, source)
    kept_usage = own_figures(kept)
    edit(changed)
    assert own_figures(kept) == kept_usage
    add(kept, "other", (11, 12, 13), (14, 15), (0, 0), (3.0, 4.0), "B")
    assert [kept.components(i) for i in range(3)] == before
    assert kept.components(3) == ("other", (11, 12, 13), (14, 15), (0, 0), (3.0, 4.0), "B", None, None, None)
    if len(changed) > 3:
        assert changed.components(len(changed) - 1)[0] in ("custom", "h")
        assert "other" not in ids(changed)


def test_appending_after_a_copy_starts_a_new_page():
    store = numbered(10)
    copy = store.copy()
    add(copy, "h", (3,))
    assert copy.memory_usage()["record_slices"] == 2
    assert store.memory_usage()["record_slices"] == 1
    assert len(store) == 10 and ids(copy)[-1] == "h"


def test_repeat_view_reads_through_its_base():
    store = numbered(3)
    view = store.repeat(2)
    assert view.is_repeat_view and not store.is_repeat_view
    assert len(view) == 6 and view.version == 0
    assert targets(view) == [0, 1, 2, 0, 1, 2]
    with pytest.raises(IndexError, match="gate index out of range"):
        view.components(6)
    add(store, "h", (5,))
    store.erase(0)
    assert targets(view) == [0, 1, 2, 0, 1, 2]
    nested = view.repeat(3)
    assert len(nested) == 18 and nested.components(17)[1] == (2,)
    assert nested.copy().is_repeat_view and len(nested.copy()) == 18


def test_repeat_view_reports_its_innermost_base_tables():
    store = Store()
    store.append_fields("x", (0,), None, None, None, None, object(), [], None)
    view = store.repeat(5).repeat(2)
    assert (view.resource_count, view.block_resource_count) == (1, 1)


# (gate count, times, accepted length or None when refused)
REPEAT_LIMITS = [
    (2, 2**62 - 1, 2**63 - 2),
    (2, 2**62, None),
    (1, 2**63 - 1, 2**63 - 1),
    (1, 2**63, None),
    (3, 2**64 - 1, None),
    (0, 2**64 - 1, 0),
]


@pytest.mark.parametrize("count, times, length", REPEAT_LIMITS)
def test_repeat_length_must_fit_len(count, times, length):
    store = numbered(count)
    if length is None:
        with pytest.raises(OverflowError, match="repeated gate sequence is too large"):
            store.repeat(times)
        return
    view = store.repeat(times)
    assert len(view) == length
    if length:
        assert view.components(length - 1)[1] == (count - 1,)


def test_nested_repeat_limit_counts_the_whole_product():
    view = numbered(4).repeat(2**30)
    with pytest.raises(OverflowError, match="repeated gate sequence is too large"):
        view.repeat(2**31)
    assert len(view.repeat(2**31 - 1)) == 4 * 2**30 * (2**31 - 1)


@pytest.mark.parametrize("times, error", [(0, ValueError), (-1, TypeError), (1.0, TypeError), (2**64, TypeError)])
def test_repeat_refuses_bad_counts(times, error):
    store = numbered(2)
    with pytest.raises(error):
        store.repeat(times)
    assert store.version == 2


def test_edits_turn_a_view_into_an_ordinary_store():
    store = Store()
    add(store, "x", (0,))
    add(store, "custom", (1, 2, 3), parameter=(1, 2), name="N")
    view = store.repeat(3)
    view.erase(0)
    assert not view.is_repeat_view and view.version == 1
    assert ids(view) == ["custom", "x", "custom", "x", "custom"]
    assert view.components(4) == store.components(1)
    add(view, "h", (4,))
    assert len(view) == 6 and len(store) == 2


def test_materialising_shares_the_base_pages():
    view = numbered(5).repeat(4)
    add(view, "h", (9,))
    usage = view.memory_usage()
    assert usage["record_slices"] == 5
    assert targets(view)[:-1] == [0, 1, 2, 3, 4] * 4


def test_failed_edit_of_a_view_materialises_but_keeps_gates_and_version():
    view = numbered(3).repeat(2)
    with pytest.raises(IndexError, match="gate index out of range"):
        view.erase(6)
    assert not view.is_repeat_view
    assert targets(view) == [0, 1, 2, 0, 1, 2] and view.version == 0


def test_clear_drops_a_view():
    view = numbered(3).repeat(2)
    view.clear()
    assert not view.is_repeat_view and len(view) == 0 and view.version == 1


class Finalised:
    """A matrix whose finaliser looks at a store and appends to it."""

    def __init__(self, store, seen):
        self.store, self.seen = store, seen

    def __del__(self):
        store = self.store
        self.seen.append((len(store), store.version, store.resource_count, store.is_repeat_view))
        store.append_fields("h", (1,), None, None, None, None, object(), None, None)


def held_by_the_store(seen):
    store = Store()
    store.append_fields("x", (0,), None, None, None, None, Finalised(store, seen), None, None)
    return store


def held_by_a_repeat_base(seen):
    matrix = Finalised(None, seen)
    base = Store()
    base.append_fields("x", (0,), None, None, None, None, matrix, None, None)
    matrix.store = view = base.repeat(2)
    return view


def held_by_a_child_snapshot(seen):
    parent = Store()
    child = Store()
    child.append_fields("x", (0,), None, None, None, None, Finalised(parent, seen), None, None)
    add(parent, "block", (0,), block=child)
    return parent


@pytest.mark.parametrize("make", [held_by_the_store, held_by_a_repeat_base, held_by_a_child_snapshot])
def test_finalisers_run_by_clear_find_the_store_empty(make):
    seen = []
    store = make(seen)
    version = store.version
    store.clear()
    assert seen == [(0, version + 1, 0, False)]
    assert len(store) == 1 and store.resource_count == 1
    assert store.components(0)[:2] == ("h", (1,))


def test_huge_view_refuses_to_materialise():
    view = numbered(1).repeat(2**62)
    with pytest.raises(MemoryError):
        add(view, "h")
    assert view.is_repeat_view and len(view) == 2**62
    empty = Store().repeat(2**64 - 1).repeat(2**64 - 1)
    add(empty, "h", (1,))
    assert ids(empty) == ["h"]


def test_view_memory_figures_describe_one_level():
    store = numbered(5)
    base = store.memory_usage()
    view = store.repeat(3)
    one = view.memory_usage()
    two = view.repeat(2).memory_usage()
    object_size = Store().memory_usage()["records"]
    assert one["records"] == base["records"] + object_size
    assert one["record_slices"] == base["record_slices"]
    assert two["records"] == base["records"] + 2 * object_size
    assert (two["record_slices"], two["shared_record_pages"], two["int_arena"], two["parameter_arena"]) == (0, 0, 0, 0)
    assert view.storage_bytes == one["total"]


@pytest.fixture
def child():
    store = Store()
    add(store, "x", (0,))
    add(store, "t", (1,))
    return store


def test_unchanged_child_is_snapshotted_once(child):
    parent = Store()
    add(parent, "block", (0, 1), name="A", block=child)
    add(parent, "block", (2, 3), name="A", block=child)
    assert parent.block_resource_count == 1
    first = parent.components(0)[7]
    assert parent.components(1)[7] is first
    add(child, "h", (0,))
    add(parent, "block", (0, 1), block=child)
    assert parent.block_resource_count == 2
    assert [len(parent.components(i)[7]) for i in range(3)] == [2, 2, 3]
    # feeding a handed-out snapshot back reuses it
    parent.append_fields(*parent.components(0))
    assert parent.block_resource_count == 2
    assert parent.components(3)[7] is first


def test_snapshot_is_shared_by_copies_and_survives_rebuilds(child):
    parent = Store()
    add(parent, "h", (0,))
    add(parent, "block", (0, 1), block=child)
    copy = parent.copy()
    assert copy.components(1)[7] is parent.components(1)[7]
    parent.erase(0)
    assert ids(parent.components(0)[7]) == ["x", "t"]
    # the rebuild kept the link to the unchanged source
    add(parent, "block", (2, 3), block=child)
    assert parent.block_resource_count == 1


def test_snapshot_handed_out_is_read_only(child):
    parent = Store()
    add(parent, "block", (0, 1), block=child)
    snapshot = parent.components(0)[7]
    edits = [
        lambda s: s.append_fields("h", (0,), None, None, None, None, None, None, None),
        lambda s: s.insert_fields(0, "h", (0,), None, None, None, None, None, None, None),
        lambda s: s.append_gate(object()),
        lambda s: s.set_gate(0, object()),
        lambda s: s.erase(0),
        lambda s: s.clear(),
    ]
    for edit in edits:
        with pytest.raises(RuntimeError, match="read-only"):
            edit(snapshot)
    assert ids(snapshot) == ["x", "t"] and snapshot.version == 2
    editable = snapshot.copy()
    editable.erase(0)
    assert ids(editable) == ["t"] and ids(parent.components(0)[7]) == ["x", "t"]
    # a snapshot given to another store is snapshotted again there
    other = Store()
    add(other, "block", (0, 1), block=snapshot)
    assert other.components(0)[7] is not snapshot
    assert ids(other.components(0)[7]) == ["x", "t"]


def test_child_that_is_a_repeat_view(child):
    parent = Store()
    add(parent, "block", (0, 1), block=child.repeat(3))
    snapshot = parent.components(0)[7]
    assert snapshot.is_repeat_view and ids(snapshot) == ["x", "t"] * 3
    parent.insert_fields(0, "h", (0,), None, None, None, None, None, None, None)
    assert ids(parent.components(1)[7]) == ["x", "t"] * 3


def test_store_given_as_its_own_child_sees_its_earlier_state(child):
    add(child, "block", (0, 1), block=child)
    assert ids(child) == ["x", "t", "block"]
    assert ids(child.components(2)[7]) == ["x", "t"]


# Deep enough that freeing the chain recursively would overflow the C stack.
DEPTH = 250_000


def test_deep_composite_nesting_is_copied_and_freed_without_crashing():
    store = Store()
    add(store, "x", (0,))
    for _ in range(DEPTH):
        parent = Store()
        add(parent, "block", (0,), block=store)
        store = parent
    copy = store.copy()
    level = copy
    for _ in range(5):
        level = level.components(0)[7]
    assert ids(level) == ["block"]
    del store, parent, level
    copy.erase(0)
    assert len(copy) == 0


def test_deep_repeat_nesting_reads_and_materialises_without_crashing():
    view = numbered(2)
    for _ in range(DEPTH):
        view = view.repeat(1)
    assert len(view) == 2 and view.components(1)[1] == (1,)
    assert view.memory_usage()["records"] > DEPTH
    materialised = view.copy()
    add(materialised, "h", (4,))
    assert targets(materialised) == [0, 1, 4]
    del view


def test_deep_chain_of_stores_held_as_matrices_is_freed_without_crashing():
    store = Store()
    for _ in range(DEPTH):
        holder = Store()
        holder.append_fields("x", (0,), None, None, None, None, store, None, None)
        store = holder
    del holder
    assert store.components(0)[6].components(0)[6].resource_count == 1
    del store
    # freeing went through the whole chain and left the module usable
    assert len(numbered(3)) == 3
