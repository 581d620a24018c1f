/*
 * Edits a packed sequence by turning each request into calls on the store in its native attribute.
 * Gates and indexes are checked before the store is changed. Many steps go through methods looked
 * up by name on self, such as require_gate, normalize_index and add_gate, so an override in a
 * subclass takes part. Replacing all the data, adding one gate per target and measuring all end in
 * add_gate, except where a fast path appends directly.
 */
#include "sequence_writes.hpp"

#include "facade.hpp"
#include "fast_paths.hpp"

namespace packed_facade {

namespace {

// The store class of module svkern when that module is loaded; null otherwise.
py::object loaded_store_class() {
    // Looks in sys.modules instead of importing, so asking for the class never loads the
    // extension. The dictionary and module references are borrowed; cls alone is owned, and passes
    // to the returned object.
    PyObject* modules = PyImport_GetModuleDict();
    PyObject* module = PyDict_GetItemString(modules, "zelvane.backend.cgates.svkern");
    if (module == nullptr || module == Py_None) return {};
    PyObject* cls = PyObject_GetAttrString(module, "GateChainPackedNative");
    if (cls == nullptr) {
        PyErr_Clear();
        return {};
    }
    return py::reinterpret_steal<py::object>(cls);
}

}  // namespace

py::object require_gate(py::handle gate) {
    // A result of -1 means the instance check itself raised, and that error is passed on
    // unchanged. Instances of subclasses are accepted.
    const int ok = PyObject_IsInstance(gate.ptr(), module_global(names.quantum_gate).ptr());
    if (ok < 0) throw py::error_already_set();
    if (!ok) {
        PyErr_SetString(PyExc_TypeError, "gate must be a QuantumGate instance");
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(gate);
}

void check_new_gates(py::handle owner, py::handle values) {
    // The PyList macros do not check their argument, so values must be a real list; set_data
    // passes one it has just made.
    const Py_ssize_t n = PyList_GET_SIZE(values.ptr());
    // The gate rule itself, not the owner's method: a successful assignment
    // makes exactly the calls it always made.
    for (Py_ssize_t k = 0; k < n; ++k) require_gate(PyList_GET_ITEM(values.ptr(), k));
    // A store of the owner's own kind tells whether every value encodes; any
    // other store is left to refuse what it refuses.
    py::object store = get_attr(owner, names.native);
    py::object cls = loaded_store_class();
    if (!cls || n == 0) return;
    const int same_kind = PyObject_IsInstance(store.ptr(), cls.ptr());
    if (same_kind < 0) throw py::error_already_set();
    if (!same_kind) return;
    // A trial run: each gate is appended to a throwaway store, so one that cannot be encoded
    // raises here, while the owner's store still holds its old gates.
    py::object scratch = call_with(cls, {}, 0);
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(values.ptr()); ++k) {
        call_method(scratch, names.append_gate, PyList_GET_ITEM(values.ptr(), k));
    }
}

// Clamps the position as list.insert does, instead of raising for one out of range. With three
// gates, -1 becomes 2, -5 becomes 0 and 10 becomes 3.
void insert_gate(py::handle self, py::handle index, py::handle gate) {
    // Anything but an exact int is converted as int() would, so 2.7 becomes 2.
    py::object i = PyLong_CheckExact(index.ptr()) ? py::reinterpret_borrow<py::object>(index)
                                                  : own(PyNumber_Long(index.ptr()));
    const Py_ssize_t n = length_of(self);
    Py_ssize_t v = 0;
    if (!small_index(i, v)) {
        // An int too large for Py_ssize_t lies past one end whatever the length, so its sign alone
        // decides between the front and the back.
        v = _PyLong_Sign(i.ptr()) < 0 ? 0 : n;
    } else if (v < 0) {
        v = v + n < 0 ? 0 : v + n;
    } else if (v > n) {
        v = n;
    }
    py::object checked = call_method(self, names.require_gate, gate);
    py::object store = get_attr(self, names.native);
    std::array<py::object, 9> f;
    // All nine fields are read before the store is touched, so an attribute that raises leaves the
    // sequence unchanged.
    for (std::size_t k = 0; k < 9; ++k) f[k] = get_attr(checked, names.gate_fields[k]);
    py::object position = own(PyLong_FromSsize_t(v));
    call_method(store, names.insert_fields, position, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
}

void set_gate(py::handle self, py::handle index, py::handle gate) {
    py::object store = get_attr(self, names.native);
    py::object i = call_method(self, names.normalize_index, index);
    // Called for its check alone: the store receives the gate passed in, not the value returned
    // here.
    call_method(self, names.require_gate, gate);
    call_method(store, names.set_gate, i, gate);
}

void delete_gate(py::handle self, py::handle index) {
    py::object store = get_attr(self, names.native);
    // Negative positions count from the end: with four gates, -1 becomes 3. An index out of range
    // raises before anything is erased.
    py::object i = call_method(self, names.normalize_index, index);
    call_method(store, names.erase, i);
}

void add_gate(py::handle self, py::handle gate, py::handle prepend) {
    // Evaluated first, so an error from the flag's truth test comes before the gate check.
    const bool front = truth(prepend);
    py::object checked = call_method(self, names.require_gate, gate);
    if (front) {
        py::object zero = own(PyLong_FromLong(0));
        // The front path goes through insert_gate, which calls require_gate again and passes
        // separate fields; appending hands the store the whole gate.
        call_method(self, names.insert_gate, zero, checked);
        return;
    }
    call_method(get_attr(self, names.native), names.append_gate, checked);
}

void set_data(py::handle self, py::handle gates) {
    // The copy must come before the clear, since gates may be a one-shot iterator or may read from
    // this same sequence, which would then be empty.
    py::object values = own(PySequence_List(gates.ptr()));
    check_new_gates(self, values);
    call_method(get_attr(self, names.native), names.clear);
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(values.ptr()); ++k) {
        call_method(self, names.add_gate, PyList_GET_ITEM(values.ptr(), k));
    }
}

py::object gate_creator(py::handle self, py::handle gate_id, py::handle target, py::handle control,
                        py::handle control_state, py::handle parameters, py::handle matrix, py::handle gate_name,
                        py::handle block_gate_sequence, py::handle classical_target) {
    (void)self;
    str_param(gate_id, "gate_id");
    py::object validated = call_with(module_global(names.validate_gate_parameters),
                                     {gate_id.ptr(), parameters.ptr()}, 2);
    // No argument is positional, so each value pairs with a keyword by its place in
    // creator_kwnames. Here block_gate_sequence comes before gate_name, unlike in the parameter
    // list.
    return call_with(module_global(names.quantum_gate),
                     {gate_id.ptr(), target.ptr(), control.ptr(), control_state.ptr(), validated.ptr(),
                      matrix.ptr(), block_gate_sequence.ptr(), gate_name.ptr(), classical_target.ptr()},
                     0, names.creator_kwnames);
}

void add_multi_target_gate(py::handle self, py::handle gate_id, py::handle targets, py::handle control,
                           py::handle control_state, py::handle parameters, py::handle matrix,
                           py::handle gate_name, py::handle block_gate_sequence, py::handle classical_target,
                           py::handle prepend) {
    const bool front = truth(prepend);
    str_param(gate_id, "gate_id");
    str_param(gate_name, "gate_name", /*none_ok=*/true);
    py::object validated = call_with(module_global(names.validate_gate_parameters),
                                     {gate_id.ptr(), parameters.ptr()}, 2);
    // The fast path is tried only when appending, and a false result falls through to the loop
    // below.
    if (!front && fast::append_multi_target({self, gate_id, targets, control, control_state, validated, matrix,
                                             gate_name, block_gate_sequence, classical_target})) {
        return;
    }
    py::object it = own(PyObject_GetIter(targets.ptr()));
    // In the loop each gate is prepended in turn, so targets 0, 1, 2 end up in the order 2, 1, 0.
    // The parameters were validated once and are shared by every gate.
    PyObject* front_flag = front ? Py_True : Py_False;
    while (PyObject* element = PyIter_Next(it.ptr())) {
        py::object owned = py::reinterpret_steal<py::object>(element);
        py::object gate = call_with(module_global(names.quantum_gate),
                                    {gate_id.ptr(), element, control.ptr(), control_state.ptr(), validated.ptr(),
                                     matrix.ptr(), block_gate_sequence.ptr(), gate_name.ptr(),
                                     classical_target.ptr()},
                                    0, names.creator_kwnames);
        py::object add = get_attr(self, names.add_gate);
        call_with(add, {gate.ptr(), front_flag}, 1, names.prepend_kwnames);
    }
    // PyIter_Next returns null both at the end and on an error, so the two are told apart here.
    if (PyErr_Occurred()) throw py::error_already_set();
}

void measure(py::handle self, py::handle target, py::handle cl_target) {
    // Both arguments become tuples first, so one that is not iterable raises before any gate is
    // made. A single gate then carries all the targets.
    py::object targets = own(PySequence_Tuple(target.ptr()));
    py::object classical = own(PySequence_Tuple(cl_target.ptr()));
    static PyObject* kwnames = [] {
        PyObject* t = Py_BuildValue("(ssss)", "gate_id", "target", "classical_target", "gate_name");
        if (t == nullptr) throw py::error_already_set();
        return t;
    }();
    py::object creator = get_attr(self, names.gate_creator);
    py::object gate = call_with(creator, {names.text_measure, targets.ptr(), classical.ptr(), names.text_measure}, 0,
                                kwnames);
    call_method(self, names.add_gate, gate);
}

}  // namespace packed_facade
