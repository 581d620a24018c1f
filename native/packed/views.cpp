/*
 * Implements Python's list protocol for two views that hold one reference and cache nothing: the
 * proxy keeps its owner, the block view a native store. Reads fetch that reference anew, so they
 * follow its current contents. Proxy writes are broken down into single-position set, insert and
 * delete calls on the owner, looked up by name. Slices are first resolved against the current
 * length, and the order of the calls then matters because inserts and deletes shift later
 * positions. Equality is shared by both views and works through plain iteration.
 */
#include "views.hpp"

#include <algorithm>
#include <vector>

#include "facade.hpp"
#include "fast_paths.hpp"
#include "sequence_reads.hpp"
#include "sequence_writes.hpp"

namespace packed_facade {

namespace {

// The positions of range(*index.indices(length)).
struct slice_positions {
    Py_ssize_t start = 0, stop = 0, step = 1, count = 0;
    Py_ssize_t at(Py_ssize_t k) const { return start + k * step; }
};

// Clips the bounds to the length, and a step of zero raises ValueError. For length 6, [::-2] gives
// start 5, step -2 and count 3, so at(k) yields 5, 3, 1.
slice_positions positions_of(py::handle slice, Py_ssize_t length) {
    slice_positions p;
    if (PySlice_Unpack(slice.ptr(), &p.start, &p.stop, &p.step) < 0) throw py::error_already_set();
    p.count = PySlice_AdjustIndices(length, &p.start, &p.stop, p.step);
    return p;
}

py::object index_object(Py_ssize_t i) { return own(PyLong_FromSsize_t(i)); }

// A new list of view[i] for each position of the slice.
py::object read_slice(py::handle self, py::handle slice) {
    const slice_positions p = positions_of(slice, length_of(self));
    py::object out = own(PyList_New(0));
    // The class's own item read, without the call through the type slot.
    py::object (*read)(py::handle, py::handle) = nullptr;
    // While read stays null, items go through PyObject_GetItem, so a Python-level override of item
    // access is still honoured.
    if (fast::is_pristine_proxy(self)) read = &proxy_getitem;
    if (fast::is_pristine_block_view(self)) read = &block_view_getitem;
    for (Py_ssize_t k = 0; k < p.count; ++k) {
        py::object position = index_object(p.at(k));
        py::object item = read != nullptr ? read(self, position) : own(PyObject_GetItem(self.ptr(), position.ptr()));
        if (PyList_Append(out.ptr(), item.ptr()) < 0) throw py::error_already_set();
    }
    return out;
}

py::object owner_of(py::handle proxy) { return get_attr(proxy, names.owner); }

// The argument must already be known to be a slice, since the cast is unchecked. An omitted step
// counts as 1; [::2] and [::-1] do not qualify.
bool is_simple_step(py::handle slice) {
    PyObject* step = reinterpret_cast<PySliceObject*>(slice.ptr())->step;
    if (step == Py_None) return true;
    const int one = PyObject_RichCompareBool(step, py::int_(1).ptr(), Py_EQ);
    if (one < 0) throw py::error_already_set();
    return one != 0;
}

}  // namespace

// ---- _PackedBlockView ----

void block_view_init(py::handle self, py::handle native) { set_attr(self, names.native, native); }

py::object block_view_store(py::handle self) { return get_attr(self, names.native); }

py::object block_view_len(py::handle self) { return own(PyLong_FromSsize_t(length_of(get_attr(self, names.native)))); }

py::object block_view_getitem(py::handle self, py::handle index) {
    if (PySlice_Check(index.ptr())) return read_slice(self, index);
    // Anything but an exact int is converted as int() would, so 1.7 reads item 1.
    py::object i = PyLong_CheckExact(index.ptr()) ? py::reinterpret_borrow<py::object>(index)
                                                  : own(PyNumber_Long(index.ptr()));
    Py_ssize_t v = 0;
    const bool fits = small_index(i, v);
    // With length 3, -1 becomes 2, while -4 becomes -1 and is refused below. v has meaning only
    // when the index fitted.
    if (fits && v < 0) v += length_of(self);
    if (!fits || v < 0 || v >= length_of(self)) gate_index_error();
    py::object store = get_attr(self, names.native);
    if (fast::sequence_class_pristine()) return snapshot_native(store, index_object(v));
    py::object snapshot = get_attr(classes.sequence, names.snapshot_native);
    return call_with(snapshot, {store.ptr(), index_object(v).ptr()}, 2);
}

// ---- _PackedDataProxy ----

void proxy_init(py::handle self, py::handle owner) { set_attr(self, names.owner, owner); }

py::object proxy_len(py::handle self) { return own(PyLong_FromSsize_t(length_of(owner_of(self)))); }

py::object proxy_store(py::handle self) { return get_attr(owner_of(self), names.native); }

py::object proxy_getitem(py::handle self, py::handle index) {
    if (PySlice_Check(index.ptr())) return read_slice(self, index);
    py::object owner = owner_of(self);
    // The exact type test keeps subclasses off the direct call, as they may define their own item
    // access.
    if (Py_TYPE(owner.ptr()) == reinterpret_cast<PyTypeObject*>(classes.sequence) && fast::sequence_class_pristine()) {
        return sequence_getitem(owner, index);
    }
    return own(PyObject_GetItem(owner.ptr(), index.ptr()));
}

void proxy_setitem(py::handle self, py::handle index, py::handle value) {
    py::object owner = owner_of(self);
    if (!PySlice_Check(index.ptr())) {
        call_method(owner, names.facade_set_gate, index, value);
        return;
    }
    const slice_positions p = positions_of(index, length_of(self));
    // Copying first lets a generator be walked once and counted, and keeps view[:] = view from
    // reading gates while they are being deleted.
    py::object values = own(PySequence_List(value.ptr()));
    const Py_ssize_t count = PyList_GET_SIZE(values.ptr());
    // An extended slice replaces gates in place, so the sizes must match and no position shifts.
    if (!is_simple_step(index)) {
        if (count != p.count) {
            PyErr_Format(PyExc_ValueError, "attempt to assign sequence of size %zd to extended slice of size %zd",
                         count, p.count);
            throw py::error_already_set();
        }
        check_new_gates(owner, values);
        for (Py_ssize_t k = 0; k < count; ++k) {
            call_method(owner, names.facade_set_gate, index_object(p.at(k)), PyList_GET_ITEM(values.ptr(), k));
        }
        return;
    }
    // This has to come before the first delete, because the loops below do not restore gates if a
    // later call fails.
    check_new_gates(owner, values);
    // An empty slice still has an insertion point: with length 3, [10:] is clipped to start 3, so
    // the values are appended.
    const Py_ssize_t start = p.count > 0 ? p.at(0) : p.start;
    // Deleting from the back keeps the remaining positions valid. Assigning [x] to [1:3] of a, b,
    // c, d deletes 2, then 1, then inserts x at 1, giving a, x, d.
    for (Py_ssize_t k = p.count - 1; k >= 0; --k) {
        call_method(owner, names.delete_gate, index_object(p.at(k)));
    }
    for (Py_ssize_t k = 0; k < count; ++k) {
        call_method(owner, names.insert_gate, index_object(start + k), PyList_GET_ITEM(values.ptr(), k));
    }
}

void proxy_delitem(py::handle self, py::handle index) {
    py::object owner = owner_of(self);
    if (!PySlice_Check(index.ptr())) {
        call_method(owner, names.delete_gate, index);
        return;
    }
    const slice_positions p = positions_of(index, length_of(self));
    std::vector<Py_ssize_t> order;
    order.reserve(static_cast<std::size_t>(p.count));
    for (Py_ssize_t k = 0; k < p.count; ++k) order.push_back(p.at(k));
    // Deletion must run from high to low positions: [::2] over five gates visits 4, 2, 0. A
    // negative step already yields descending positions.
    if (p.step > 0) std::reverse(order.begin(), order.end());
    for (const Py_ssize_t position : order) call_method(owner, names.delete_gate, index_object(position));
}

void proxy_insert(py::handle self, py::handle index, py::handle value) {
    call_method(owner_of(self), names.insert_gate, index, value);
}

// The result is a plain list, so adding or removing items in it does not touch the owner.
py::object proxy_copy(py::handle self) { return own(PySequence_List(self.ptr())); }

bool view_equals(py::handle self, py::handle other) {
    const int is_sequence = PyObject_IsInstance(other.ptr(), module_global(names.sequence_abc).ptr());
    if (is_sequence < 0) throw py::error_already_set();
    if (!is_sequence) return false;
    if (length_of(self) != length_of(other)) return false;
    // Nested composite gates compare their child views in turn: keep the
    // C stack within the interpreter's recursion limit.
    if (Py_EnterRecursiveCall(" in comparison")) throw py::error_already_set();
    // Declared only after the recursion check has succeeded, so each successful entry is undone
    // once, on early returns and exceptions too.
    struct leave {
        ~leave() { Py_LeaveRecursiveCall(); }
    } guard;
    py::object mine = own(PyObject_GetIter(self.ptr()));
    py::object theirs = own(PyObject_GetIter(other.ptr()));
    while (true) {
        PyObject* a = PyIter_Next(mine.ptr());
        if (a == nullptr) break;
        py::object left = py::reinterpret_steal<py::object>(a);
        PyObject* b = PyIter_Next(theirs.ptr());
        if (b == nullptr) break;
        py::object right = py::reinterpret_steal<py::object>(b);
        // PyObject_RichCompare has no identity shortcut, unlike PyObject_RichCompareBool, so even
        // the same object on both sides is asked for its own equality.
        if (!truth(own(PyObject_RichCompare(left.ptr(), right.ptr(), Py_EQ)))) return false;
    }
    // PyIter_Next returns null both at the end and on failure, so an error raised by either
    // iterator must be told apart here before reporting equality.
    if (PyErr_Occurred()) throw py::error_already_set();
    return true;
}

}  // namespace packed_facade
