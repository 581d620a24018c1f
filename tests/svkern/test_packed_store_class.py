"""The Python surface of the packed store class and its memory report."""

import gc
import weakref

import numpy as np
import pytest

from helpers.isolated import run_python
from zelvane.backend.cgates import svkern

Store = svkern.GateChainPackedNative

NINE = ("x", (0,), None, None, None, None, None, None, None)

FIGURE_KEYS = ["records", "auxiliary", "resources", "strings", "total",
               "record_slices", "shared_record_pages", "int_arena", "parameter_arena"]


def test_new_store_is_empty():
    store = Store()
    assert (len(store), store.version, store.is_repeat_view) == (0, 0, False)
    assert (store.resource_count, store.block_resource_count) == (0, 0)
    usage = store.memory_usage()
    assert list(usage) == FIGURE_KEYS
    assert all(type(v) is int for v in usage.values())
    assert usage["records"] > 0
    assert usage["total"] == usage["records"] == store.storage_bytes
    assert all(usage[k] == 0 for k in FIGURE_KEYS if k not in ("records", "total"))


def test_figures_add_up_and_follow_capacity():
    store = Store()
    for q in range(100):
        store.append_fields("custom", (q, 1, 2), None, None, (0.5, 1.5), "name%d" % (q % 3), object(), None, ())
    usage = store.memory_usage()
    assert usage["total"] == sum(usage[k] for k in ("records", "auxiliary", "resources", "strings"))
    assert usage["int_arena"] > 0 and usage["parameter_arena"] > 0
    assert usage["auxiliary"] >= usage["int_arena"] + usage["parameter_arena"]
    store.clear()
    after = store.memory_usage()
    # the containers keep their capacity; the pages and entries are gone
    assert after["records"] > Store().memory_usage()["records"]
    assert after["strings"] == 0
    assert 0 < after["int_arena"] < usage["int_arena"]
    assert after["resources"] > 0


def test_plain_gates_cost_about_one_record_each():
    store = Store()
    for q in range(40000):
        store.append_fields("h", (q % 5,), None, None, None, None, None, None, None)
    assert store.storage_bytes / len(store) < 33


@pytest.mark.parametrize("call", [
    lambda s: s.repeat(-1),
    lambda s: s.erase(-1),
    lambda s: s.components(1.5),
    lambda s: s.components("0"),
    lambda s: s.set_gate(-1, object()),
    lambda s: s.insert_fields(-1, *NINE),
    lambda s: s.append_fields(*NINE[:8]),
    lambda s: s.append_fields(id="x", target=(0,), control=None, control_state=None, parameter=None,
                              name=None, stored_matrix=None, block_gate_sequence=None, classical_target=None),
    lambda s: s.insert_fields(0, *NINE[:1], target=(0,)),
    lambda s: s.append_gate(gate=object()),
    lambda s: s.copy(1),
])
def test_arguments_that_match_no_signature(call):
    store = Store()
    store.append_fields(*NINE)
    with pytest.raises(TypeError):
        call(store)
    assert store.version == 1


@pytest.mark.parametrize("name", ["version", "resource_count", "block_resource_count", "is_repeat_view",
                                  "storage_bytes"])
def test_properties_are_read_only(name):
    store = Store()
    with pytest.raises(AttributeError):
        setattr(store, name, 3)


def test_instances_take_no_new_attributes_and_the_class_can_be_subclassed():
    store = Store()
    with pytest.raises(AttributeError):
        store.anything = 1

    class Mine(Store):
        pass

    mine = Mine()
    mine.append_fields(*NINE)
    assert len(mine) == 1 and type(mine.copy()) is Store


def test_operations_return_new_store_objects():
    store = Store()
    store.append_fields(*NINE)
    copy, view = store.copy(), store.repeat(2)
    assert isinstance(copy, Store) and isinstance(view, Store)
    assert copy is not store and view is not store
    assert store.clear() is None and store.append_fields(*NINE) is None


def test_members_appear_in_their_documented_order():
    # help() and the class namespace list members in registration order.
    members = [name for name in vars(Store) if not name.startswith("_") or name in ("__init__", "__len__")]
    assert members == [
        "__init__", "copy", "clear", "append_fields", "insert_fields", "append_gate", "set_gate", "erase",
        "components", "reverse_qubits", "repeat", "inverse", "decompose", "has_measurement",
        "measurement_plan", "bulk_supported", "memory_usage", "version", "resource_count",
        "block_resource_count", "is_repeat_view", "storage_bytes", "__len__",
    ]


CHAIN_OF_STORES = """
    import sys, threading
    from zelvane.backend.cgates import svkern

    def as_matrix(store):
        holder = svkern.GateChainPackedNative()
        holder.append_fields("x", (0,), None, None, None, None, store, None, None)
        return holder

    def as_child(store):
        holder = svkern.GateChainPackedNative()
        holder.append_fields("block", (0,), None, None, None, None, None, store, None)
        return holder

    def as_repeat_base(store):
        return store.repeat(1)

    def build_and_free(link, length):
        store = svkern.GateChainPackedNative()
        store.append_fields("x", (0,), None, None, None, None, None, None, None)
        for _ in range(length):
            store = link(store)
        del store
        print("freed", flush=True)

    # A small stack makes a modest chain enough to show unbounded nesting.
    threading.stack_size(512 * 1024)
    worker = threading.Thread(target=build_and_free, args=(globals()[sys.argv[1]], int(sys.argv[2])))
    worker.start()
    worker.join()
"""


@pytest.mark.parametrize("link", ["as_matrix", "as_child", "as_repeat_base"])
def test_freeing_a_long_chain_of_stores_nests_a_bounded_depth(link):
    result = run_python(CHAIN_OF_STORES, link, 100_000)
    assert result.returncode == 0 and result.stdout == "freed\n", result.stderr[-2000:]


class Owner:
    """A stored matrix that can reach the store holding it."""

    def __init__(self):
        self.values = np.eye(2)
        self.owner = None


def kept_as_matrix(store, matrix):
    store.append_fields("x", (0,), None, None, None, None, matrix, None, None)
    return store


def kept_by_child(store, matrix):
    child = Store()
    child.append_fields("x", (0,), None, None, None, None, matrix, None, None)
    store.append_fields("block", (0,), None, None, None, None, None, child, None)
    return store


def kept_by_repeat_base(store, matrix):
    return kept_as_matrix(store, matrix).repeat(3)


def kept_by_child_of_repeat_base(store, matrix):
    return kept_by_child(store, matrix).repeat(2)


def kept_by_child_read_back(store, matrix):
    # Reading the child back gives it a second holder besides the parent.
    store = kept_by_child(store, matrix)
    return store, store.components(0)[7]


def kept_by_child_of_copies_read_back(store, matrix):
    store = kept_by_child(store, matrix)
    return store, store.copy(), store.copy().components(0)[7], store.components(0)[7]


def kept_by_copies_of_a_repeat_view(store, matrix):
    view = kept_by_repeat_base(store, matrix)
    return view, view.copy()  # both share the view's base


@pytest.mark.parametrize("keep", [kept_as_matrix, kept_by_child, kept_by_repeat_base, kept_by_child_of_repeat_base,
                                  kept_by_child_read_back, kept_by_child_of_copies_read_back,
                                  kept_by_copies_of_a_repeat_view])
def test_collection_frees_cycles_through_a_store(keep):
    gc.collect()
    matrix = Owner()
    matrix.owner = keep(Store(), matrix)
    alive = weakref.ref(matrix)
    del matrix
    gc.collect()
    assert alive() is None


@pytest.mark.parametrize("survivor", [
    lambda store: store.copy(),  # shares the child snapshot
    lambda store: store.components(0)[7],  # the snapshot itself
    lambda store: (store.copy(), store.components(0)[7], store.copy()),
    lambda store: store.components(0)[7].copy(),
    lambda store: kept_by_child(Store(), store.components(0)[7].components(0)[6]),
    lambda store: store.repeat(2).copy(),  # shares the base, which holds the snapshot
])
def test_collection_keeps_what_a_live_holder_still_holds(survivor):
    # The collector must neither free nor clear what a shared snapshot holds
    # while one holder is alive, however many others are garbage.
    matrix = Owner()
    store = kept_by_child(Store(), matrix)
    matrix.owner = (store, store.components(0)[7], store.copy(), store.repeat(3))
    kept = survivor(store)
    alive = weakref.ref(matrix)
    del matrix, store
    gc.collect()
    assert alive() is not None and type(alive().owner) is tuple and len(alive().owner) == 4
    assert all(m is alive() for m in stored_matrices(kept))


def stored_matrices(obj):
    """The stored matrices of the stores in obj, their children's included."""
    stores = list(obj) if isinstance(obj, tuple) else [obj]
    found = []
    while stores:
        store = stores.pop()
        for c in map(store.components, range(len(store))):
            if c[6] is not None:
                found.append(c[6])
            if c[7] is not None:
                stores.append(c[7])
    assert found
    return found


NEW_SUBCLASSES_UNDER_COLLECTION = """
    import gc
    from zelvane.backend.cgates import svkern

    gc.set_threshold(1)
    for _ in range(50):
        class Mine(svkern.GateChainPackedNative):
            pass

        Mine().append_fields("x", (0,), None, None, None, None, None, None, None)
    print("made")
"""


def test_collection_while_instances_of_new_subclasses_are_made():
    # The first instance of a new subclass is traversable before its holder
    # exists: making it fills the binding layer's type cache.
    result = run_python(NEW_SUBCLASSES_UNDER_COLLECTION)
    assert result.returncode == 0 and result.stdout == "made\n", result.stderr[-2000:]
