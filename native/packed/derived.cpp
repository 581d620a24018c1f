/*
 * Builds new sequences from a packed one by asking its native store for the transformed store and
 * wrapping that in the receiver's own class. Most operations first work out a new name, then call
 * the store, then go through derived_from, which keeps the qubit count and dtype. Control and
 * append work differently: they wrap a whole sequence as the child of one block gate and add it to
 * an owner. Attributes and methods are looked up on the Python objects, so overrides in subclasses
 * take part. The name table must be filled before any of this runs.
 */
#include "derived.hpp"

#include "facade.hpp"

namespace packed_facade {

namespace {

// type(self)(num_qubits, name, dtype[, _native=store]).
py::object make_like(py::handle self, py::handle num_qubits, py::handle name, py::handle dtype,
                     py::handle store = py::handle()) {
    // Held: the call runs code that may give the receiver another class, and
    // the old one may then have no other holder.
    const py::object cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())));
    // With no store the constructor gets just the three positional values; otherwise the fourth
    // value is passed as the keyword _native.
    if (!store) return call_with(cls, {num_qubits.ptr(), name.ptr(), dtype.ptr()}, 3);
    return call_with(cls, {num_qubits.ptr(), name.ptr(), dtype.ptr(), store.ptr()}, 3, names.native_kwnames);
}

// A sequence of the receiver's class with its qubit count and dtype over a
// store that a transformation returned.
py::object derived_from(py::handle self, py::handle name, py::handle store) {
    py::object num_qubits = get_attr(self, names.num_qubits);
    py::object dtype = get_attr(self, names.dtype);
    return make_like(self, num_qubits, name, dtype, store);
}

py::object decimal(py::handle value) { return own(PyObject_Str(value.ptr())); }

py::object concat(py::handle a, py::handle b) { return own(PyNumber_Add(a.ptr(), b.ptr())); }

py::object tuple_range(py::handle start, py::handle stop) {
    py::object r = call_with(reinterpret_cast<PyObject*>(&PyRange_Type), {start.ptr(), stop.ptr()}, 2);
    return own(PySequence_Tuple(r.ptr()));
}

py::object block_view_of(py::handle store) { return call_with(classes.block_view, {store.ptr()}, 1); }

// owner.gateCreator(gate_id="block", target=..., control=..., control_state=...,
// block_gate_sequence=child, gate_name=name), then owner.add_gate(gate).
void add_block_gate(py::handle owner, py::handle target, py::handle control, py::handle control_state,
                    py::handle child, py::handle name) {
    // Built once and kept for the life of the process. Its order must match the value list below,
    // since the call passes no positional values and pairs each name with a value by place.
    static PyObject* kwnames = [] {
        PyObject* t = Py_BuildValue("(ssssss)", "gate_id", "target", "control", "control_state",
                                    "block_gate_sequence", "gate_name");
        if (t == nullptr) throw py::error_already_set();
        return t;
    }();
    py::object gate = call_with(get_attr(owner, names.gate_creator),
                                {names.text_block, target.ptr(), control.ptr(), control_state.ptr(), child.ptr(),
                                 name.ptr()},
                                0, kwnames);
    call_method(owner, names.add_gate, gate);
}

// The entries of targets at the positions listed in positions.
py::object pick(py::handle targets, py::handle positions) {
    // Targets (4, 7, 9) with positions (2, 0) give (9, 4): the order follows positions, not
    // targets.
    py::object out = own(PyList_New(0));
    py::object it = own(PyObject_GetIter(positions.ptr()));
    while (PyObject* p = PyIter_Next(it.ptr())) {
        py::object position = py::reinterpret_steal<py::object>(p);
        py::object entry = own(PyObject_GetItem(targets.ptr(), position.ptr()));
        if (PyList_Append(out.ptr(), entry.ptr()) < 0) throw py::error_already_set();
    }
    // PyIter_Next returns null both at the end and on failure; only the pending error tells them
    // apart.
    if (PyErr_Occurred()) throw py::error_already_set();
    return own(PyList_AsTuple(out.ptr()));
}

// The store counts levels in 64 bits. Every count above the nesting depth
// expands fully, so a larger count means the same as the largest it takes.
py::object within_store_levels(py::object levels) {
    // Negative counts and values that are not ints pass through unchanged.
    if (!PyLong_Check(levels.ptr()) || _PyLong_Sign(levels.ptr()) < 0) return levels;
    const std::size_t bits = _PyLong_NumBits(levels.ptr());
    if (bits == static_cast<std::size_t>(-1)) throw py::error_already_set();
    // 2**64 - 1 needs 64 bits and passes unchanged; 2**64 needs 65 and is replaced by 2**64 - 1.
    if (bits <= 64) return levels;
    return own(PyLong_FromUnsignedLongLong(~0ULL));
}

}  // namespace

py::object sequence_copy(py::handle self) {
    py::object store = call_method(get_attr(self, names.native), names.copy);
    py::object result = make_like(self, get_attr(self, names.num_qubits), get_attr(self, names.name),
                                  get_attr(self, names.dtype), store);
    // Extra attributes set on the receiver follow it into the copy. The skipped names are those
    // the constructor call has already supplied, plus _data_proxy, so the receiver's proxy is not
    // handed to the copy.
    carry_attributes(self, result, {names.native, names.data_proxy, names.num_qubits, names.name, names.dtype});
    return result;
}

py::object sequence_shallow_copy(py::handle self) { return call_method(self, names.copy); }

// The memo is keyed by the object's address, the same number id() gives in CPython, so a sequence
// reached twice within one deepcopy yields one shared copy. The copy itself comes from the
// receiver's copy method.
py::object sequence_deepcopy(py::handle self, py::handle memo) {
    py::object key = own(PyLong_FromVoidPtr(self.ptr()));
    py::object known = call_method(memo, names.get, key);
    if (!known.is_none()) return known;
    py::object result = call_method(self, names.copy);
    if (PyObject_SetItem(memo.ptr(), key.ptr(), result.ptr()) < 0) throw py::error_already_set();
    return result;
}

// Toggles a suffix, so applying the same operation twice restores the name: "bell" with "_dagger"
// becomes "bell_dagger", and that becomes "bell" again (11 - 7 = 4 characters kept). The type
// check must come first, because the length macro below needs a real str.
py::object check_new_name(py::handle self, py::handle end) {
    str_param(end, "end");
    py::object name = get_attr(self, names.name);
    if (truth(call_method(name, names.endswith, end))) {
        const Py_ssize_t keep = length_of(name) - PyUnicode_GET_LENGTH(end.ptr());
        py::object cut = own(PySlice_New(py::int_(0).ptr(), py::int_(keep).ptr(), nullptr));
        return str_result(own(PyObject_GetItem(name.ptr(), cut.ptr())));
    }
    return str_result(concat(name, end));
}

py::object sequence_reverse(py::handle self) {
    py::object name = call_method(self, names.check_new_name, names.text_reversed);
    py::object store = call_method(get_attr(self, names.native), names.reverse_qubits, get_attr(self, names.num_qubits));
    return derived_from(self, name, store);
}

py::object sequence_repeat(py::handle self, py::handle times) {
    py::object count = int_param(times, "times");
    // Repeating "bell" 3 times names the result "bell**3".
    py::object name = concat(get_attr(self, names.name), concat(names.text_stars, decimal(count)));
    py::object store = call_method(get_attr(self, names.native), names.repeat, count);
    return derived_from(self, name, store);
}

py::object sequence_inverse(py::handle self) {
    py::object name = call_method(self, names.check_new_name, names.text_dagger);
    py::object store = call_method(get_attr(self, names.native), names.inverse);
    return derived_from(self, name, store);
}

// Rewrites a block's child gate in terms of the qubits outside the block. The child's targets and
// controls are positions in the block's target list. With block targets (4, 7), control (1,) and
// state (1,), a child with target (1,), control (0,) and state (0,) becomes target (7,), control
// (1, 4) and state (1, 0). The block's part comes first in both controls and states, which keeps
// each state beside its qubit.
py::object decomposed_child(py::handle block, py::handle child) {
    py::object block_targets = get_attr(block, names.gate_fields[1]);
    py::object target = pick(block_targets, get_attr(child, names.gate_fields[1]));
    py::object control = concat(get_attr(block, names.gate_fields[2]),
                                pick(block_targets, get_attr(child, names.gate_fields[2])));
    py::object control_state =
        concat(get_attr(block, names.gate_fields[3]), get_attr(child, names.gate_fields[3]));
    static PyObject* kwnames = [] {
        PyObject* t = Py_BuildValue("(sss)", "target", "control", "control_state");
        if (t == nullptr) throw py::error_already_set();
        return t;
    }();
    return call_with(get_attr(child, names.replace), {target.ptr(), control.ptr(), control_state.ptr()}, 0, kwnames);
}

py::object sequence_decompose(py::handle self, py::handle n, py::handle name) {
    py::object levels = call_with(module_global(names.validate_decompose_levels), {n.ptr()}, 1);
    levels = within_store_levels(levels);
    py::object selected = py::none();
    if (PyUnicode_Check(name.ptr())) {
        // A lone string is wrapped whole; taken as a sequence, "qft" would split into "q", "f" and
        // "t". None stays None.
        selected = own(PyTuple_Pack(1, name.ptr()));
    } else if (!name.is_none()) {
        selected = own(PySequence_Tuple(name.ptr()));
    }
    py::object store = call_method(get_attr(self, names.native), names.decompose, levels, selected);
    return derived_from(self, get_attr(self, names.name), store);
}

// Makes a larger sequence holding one block gate, with the new control qubits placed after the
// existing ones. For n = 3 and k = 2 it has 5 qubits, targets (0, 1, 2), controls (3, 4) and a
// default state of (1, 1). With k = 0 the controls and the default state are empty.
py::object sequence_control(py::handle self, py::handle num_control_qubits, py::handle control_state) {
    py::object k = int_param(num_control_qubits, "num_control_qubits");
    // Without this check a negative count would quietly give empty controls and a smaller qubit
    // count, as both the range and the tuple product come out empty.
    if (_PyLong_Sign(k.ptr()) < 0) {
        PyErr_SetString(PyExc_ValueError, "num_control_qubits must be non-negative");
        throw py::error_already_set();
    }
    py::object n = get_attr(self, names.num_qubits);
    py::object own_name = get_attr(self, names.name);
    py::object suffix = own(PyUnicode_FromFormat("_controlled_by_%S_qubits", decimal(k).ptr()));
    py::object result = make_like(self, concat(n, k), concat(own_name, suffix), get_attr(self, names.dtype));
    py::object state = py::reinterpret_borrow<py::object>(control_state);
    if (state.is_none()) {
        py::object one = own(PyTuple_Pack(1, py::int_(1).ptr()));
        state = own(PyNumber_Multiply(one.ptr(), k.ptr()));
    }
    py::object zero = py::int_(0);
    py::object targets = tuple_range(zero, n);
    py::object controls = tuple_range(n, concat(n, k));
    py::object child = block_view_of(get_attr(self, names.native));
    add_block_gate(result, targets, controls, state, child, own_name);
    return result;
}

void sequence_append(py::handle self, py::handle gate_sequence, py::handle target, py::handle control,
                     py::handle control_state) {
    const int packed = PyObject_IsInstance(gate_sequence.ptr(), module_global(names.gate_chain_packed).ptr());
    if (packed < 0) throw py::error_already_set();
    // A packed sequence supplies a block view over its store; another kind supplies whatever its
    // data() returns. The new gate is added to the receiver in place.
    py::object child = packed ? block_view_of(get_attr(gate_sequence, names.native))
                              : call_method(gate_sequence, names.data);
    py::object child_name = call_method(gate_sequence, names.get_name);
    add_block_gate(self, target, control, control_state, child, child_name);
}

}  // namespace packed_facade
