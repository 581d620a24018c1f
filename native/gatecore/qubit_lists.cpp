/*
 * Turns the qubit indices given to a gate into tuples of exact Python ints, and child sequences
 * into tuples or shared sequence objects. The main conversion tries a fast path first, then lists
 * and tuples item by item, then ranges, and last a single integer. Bools are refused before
 * integers are accepted, because Python's bool is itself an int. Failures surface as C++
 * exceptions carrying the Python error.
 */
#include "qubit_lists.hpp"

#include "arg_kind.hpp"
#include "gate_record_checks.hpp"
#include "gate_globals.hpp"

namespace gatecore {

namespace {

// Lazily looked-up numpy.bool_ for one conversion: most values are plain
// ints and never need it.
class numpy_bool {
public:
    bool matches(PyObject* value) {
        if (!type_) {
            // Looked up on first use and kept for this object's life, so a long list of NumPy
            // integers costs one lookup.
            type_ = own(PyObject_GetAttr(module_global(names.np).ptr(), names.bool_));
        }
        const int hit = PyObject_IsInstance(value, type_.ptr());
        if (hit < 0) throw py::error_already_set();
        return hit != 0;
    }

private:
    py::object type_;
};

bool is_bool(PyObject* value, numpy_bool& np_bool) { return PyBool_Check(value) || np_bool.matches(value); }

bool is_integral(PyObject* value) {
    if (PyLong_Check(value)) return true;
    const int hit = PyObject_IsInstance(value, module_global(names.integral_abc).ptr());
    if (hit < 0) throw py::error_already_set();
    return hit != 0;
}

py::object plain_int(PyObject* value) {
    if (PyLong_CheckExact(value)) return py::reinterpret_borrow<py::object>(value);
    return own(PyNumber_Long(value));
}

[[noreturn]] void raise_type_error(const char* text) {
    PyErr_SetString(PyExc_TypeError, text);
    throw py::error_already_set();
}

py::object items_to_int_tuple(PyObject* value) {
    // A snapshot of a list: the checks below may run Python code that could
    // change the list under our item pointer.
    py::object items = own(PyList_CheckExact(value) ? PyList_AsTuple(value)
                                                    : PySequence_Fast(value, "Qubit indices must be integers."));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
    PyObject** item = PySequence_Fast_ITEMS(items.ptr());
    // Every item is tested before any is converted.
    numpy_bool np_bool;
    bool all_plain = true;
    for (Py_ssize_t i = 0; i < n; ++i) {
        // Exact ints skip both checks. For the rest the bool test must come first, since True
        // would pass is_integral and end up as qubit 1.
        if (PyLong_CheckExact(item[i])) continue;
        all_plain = false;
        if (is_bool(item[i], np_bool) || !is_integral(item[i])) raise_type_error("Qubit indices must be integers.");
    }
    // Only an exact tuple of exact ints can be handed back as is: (0, 2) returns itself, while [0,
    // 2] or a tuple holding a NumPy integer gets a new tuple.
    if (all_plain && PyTuple_CheckExact(value)) return py::reinterpret_borrow<py::object>(value);
    py::object out = own(PyTuple_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        // PyTuple_SET_ITEM takes over the reference, hence the release.
        PyTuple_SET_ITEM(out.ptr(), i, plain_int(item[i]).release().ptr());
    }
    return out;
}

}  // namespace

py::object ones_tuple(Py_ssize_t count) {
    // Default control states are read far more often than they differ in
    // length; tuples are immutable, so short ones are shared. Kept for the
    // life of the process.
    static PyObject* shared[9] = {};
    if (count < 9 && shared[count] != nullptr) return py::reinterpret_borrow<py::object>(shared[count]);
    py::object out = own(PyTuple_New(count));
    PyObject* one = PyLong_FromLong(1);
    for (Py_ssize_t i = 0; i < count; ++i) {
        Py_INCREF(one);
        PyTuple_SET_ITEM(out.ptr(), i, one);
    }
    Py_DECREF(one);
    // The extra copy gives the cache its own reference, which is never dropped. Lengths of 9 and
    // more are built anew on each call.
    if (count < 9) shared[count] = py::object(out).release().ptr();
    return out;
}

py::object to_int_tuple(PyObject* value) {
    if (PyObject* plain = zelvane::gate_rules::plain_qubit_tuple(value)) return own(plain);
    // A null result without a pending error means only that the fast path did not apply, so the
    // slower checks go on.
    if (PyErr_Occurred()) throw py::error_already_set();
    if (PyTuple_Check(value) || PyList_Check(value)) return items_to_int_tuple(value);
    // A range yields plain ints, so its items need no checks.
    if (PyRange_Check(value)) return own(PySequence_Tuple(value));
    numpy_bool np_bool;
    if (is_bool(value, np_bool)) raise_type_error("Qubit indices must be integers, not bool.");
    if (is_integral(value)) return own(PyTuple_Pack(1, plain_int(value).ptr()));
    const std::string got = zelvane::objmod::type_name_of(value);
    PyErr_Format(PyExc_TypeError, "Expected int/list/tuple/range, got %s", got.c_str());
    throw py::error_already_set();
}

py::object normalize_gate_sequence(PyObject* value) {
    if (value == Py_None || PyTuple_CheckExact(value)) return py::reinterpret_borrow<py::object>(value);
    // Only subclasses of tuple, and lists of either sort, reach this copy; later edits to the
    // caller's list then leave the result alone.
    if (PyList_Check(value) || PyTuple_Check(value)) return own(PySequence_Tuple(value));
    const int hit = PyObject_IsInstance(value, module_global(names.sequence_abc).ptr());
    if (hit < 0) throw py::error_already_set();
    // Not copied: the result shares the caller's object.
    if (hit) return py::reinterpret_borrow<py::object>(value);
    PyErr_SetString(PyExc_TypeError, "block_gate_sequence must be a list, tuple, or read-only gate sequence");
    throw py::error_already_set();
}

}  // namespace gatecore
