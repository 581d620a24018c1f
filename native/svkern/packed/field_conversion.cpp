#include "packed/field_conversion.hpp"

#include "packed/gate_ids.hpp"
#include "packed/store.hpp"

namespace py = pybind11;

namespace zelvane::packed {

namespace {

// Converts every item of an iterable. Tuples are read directly; lists are
// re-measured on each step and their items held, because a conversion may run
// Python code that changes the list.
template <class T>
std::vector<T> convert_items(py::handle values) {
    std::vector<T> out;
    if (values.is_none()) {
        return out;
    }
    if (PyTuple_CheckExact(values.ptr())) {
        const Py_ssize_t n = PyTuple_GET_SIZE(values.ptr());
        out.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            out.push_back(py::cast<T>(py::handle(PyTuple_GET_ITEM(values.ptr(), i))));
        }
        return out;
    }
    if (PyList_CheckExact(values.ptr())) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.ptr()); ++i) {
            auto item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(values.ptr(), i));
            out.push_back(py::cast<T>(item));
        }
        return out;
    }
    for (py::handle item : py::iter(values)) {
        out.push_back(py::cast<T>(item));
    }
    return out;
}

std::string to_text(py::handle value) { return py::cast<std::string>(value); }

[[noreturn]] void refuse_cast(py::handle value, const char* target) {
    throw py::cast_error("Unable to cast Python instance of type " +
                         py::str(py::type::handle_of(value)).cast<std::string>() + " to C++ type '" +
                         target + "'");
}

constexpr int kMaxPlainNesting = 1000;
thread_local int plain_nesting_depth = 0;

StoreHandle child_store(py::handle sequence) {
    if (py::isinstance<GateChainPackedNative>(sequence)) {
        return py::cast<StoreHandle>(sequence);
    }
    // As hasattr() decides: only an AttributeError means "not a packed
    // sequence"; any other error of the look-up propagates.
    if (PyObject* found = PyObject_GetAttrString(sequence.ptr(), "_packed_store_native")) {
        auto native = py::reinterpret_steal<py::object>(found);
        if (!py::isinstance<GateChainPackedNative>(native)) {
            refuse_cast(native, "GateChainPackedNative");
        }
        return py::cast<StoreHandle>(native);
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
        throw py::error_already_set();
    }
    PyErr_Clear();
    // A plain sequence of gate objects, possibly nested. Each level costs C
    // stack, so the depth is bounded both by the interpreter's recursion limit
    // and by a fixed cap that a raised limit cannot lift.
    py::iterator items = py::iter(sequence);
    if (plain_nesting_depth >= kMaxPlainNesting) {
        PyErr_SetString(PyExc_RecursionError, "gate sequence nesting is too deep");
        throw py::error_already_set();
    }
    if (Py_EnterRecursiveCall(" while reading a nested gate sequence") != 0) {
        throw py::error_already_set();
    }
    struct Leave {
        Leave() { ++plain_nesting_depth; }
        ~Leave() {
            --plain_nesting_depth;
            Py_LeaveRecursiveCall();
        }
    } leave;
    auto child = std::make_shared<GateChainPackedNative>();
    for (py::handle item : items) {
        child->append_gate_object(item);
    }
    return child;
}

}  // namespace

std::vector<std::int32_t> to_i32_vector(py::handle values) { return convert_items<std::int32_t>(values); }

std::vector<double> to_f64_vector(py::handle values) { return convert_items<double>(values); }

py::tuple i32_tuple(const std::vector<std::int32_t>& values) {
    py::tuple out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject* item = PyLong_FromLong(values[i]);
        if (item == nullptr) {
            throw py::error_already_set();
        }
        PyTuple_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), item);
    }
    return out;
}

StoredGate gate_from_fields(const std::string& id, py::handle target, py::handle control,
                            py::handle control_state, py::handle parameter, py::handle name,
                            py::handle stored_matrix, py::handle block_gate_sequence,
                            py::handle classical_target) {
    StoredGate gate;
    gate.id = ascii_lower(id);
    gate.targets = to_i32_vector(target);
    gate.controls = to_i32_vector(control);
    gate.control_state = to_i32_vector(control_state);
    gate.parameter_none = parameter.is_none();
    gate.parameters = to_f64_vector(parameter);
    // A missing name means the upper-cased identifier, which is the default
    // display name except for "unitary", whose default is "U".
    if (!name.is_none()) {
        gate.has_label = true;
        gate.label = to_text(name);
    } else if (gate.id == "unitary") {
        gate.has_label = true;
        gate.label = "UNITARY";
    }
    if (!stored_matrix.is_none()) {
        gate.has_stored_matrix = true;
        gate.stored_matrix = py::reinterpret_borrow<py::object>(stored_matrix);
    }
    if (!block_gate_sequence.is_none()) {
        gate.block = child_store(block_gate_sequence);
    }
    if (!classical_target.is_none()) {
        gate.has_classical_targets = true;
        gate.classical_targets = to_i32_vector(classical_target);
    }
    return gate;
}

StoredGate gate_from_object(py::handle gate) {
    // Interned names hit the interpreter's attribute cache; they live as long
    // as the process, like the interpreter's own interned strings.
    static PyObject* const names[] = {
        PyUnicode_InternFromString("classical_target"), PyUnicode_InternFromString("block_gate_sequence"),
        PyUnicode_InternFromString("stored_matrix"),    PyUnicode_InternFromString("name"),
        PyUnicode_InternFromString("parameter"),        PyUnicode_InternFromString("control_state"),
        PyUnicode_InternFromString("control"),          PyUnicode_InternFromString("target"),
        PyUnicode_InternFromString("id"),
    };
    py::object values[9];
    for (int i = 0; i < 9; ++i) {
        if (names[i] == nullptr) {
            throw py::error_already_set();
        }
        values[i] = py::getattr(gate, py::handle(names[i]));
    }
    return gate_from_fields(to_text(values[8]), values[7], values[6], values[5], values[4], values[3], values[2],
                            values[1], values[0]);
}

}  // namespace zelvane::packed
