#include "packed/field_conversion.hpp"

#include <climits>

#include "ascii_text.hpp"
#include "attribute_reader.hpp"
#include "packed/gate_ids.hpp"
#include "packed/store.hpp"

namespace py = pybind11;

namespace zelvane::packed {

namespace {

// An item converted as the binding layer converts an int or a float
// argument. Exact ints and floats, nearly every item in practice, are read
// straight through the C API; anything else (bool, objects with __index__ or
// __float__, values out of range) goes to the binding layer's own conversion,
// so its results and its cast failures stay the same.
std::int32_t to_i32(PyObject* item) {
    if (PyLong_CheckExact(item)) {
        int overflow = 0;
        const long value = PyLong_AsLongAndOverflow(item, &overflow);
        if (overflow == 0 && value >= INT32_MIN && value <= INT32_MAX) {
            return static_cast<std::int32_t>(value);
        }
    }
    return py::cast<std::int32_t>(py::handle(item));
}

double to_f64(PyObject* item) {
    if (PyFloat_CheckExact(item)) {
        return PyFloat_AS_DOUBLE(item);
    }
    return py::cast<double>(py::handle(item));
}

// Converts every item of an iterable; None gives an empty list. Tuples are
// read directly; lists are re-measured on each step and their items held,
// because a conversion may run Python code that changes the list.
template <class List, class Convert>
void convert_items(List& out, py::handle values, Convert convert) {
    PyObject* const seq = values.ptr();
    if (values.is_none()) {
        return;
    }
    if (PyTuple_CheckExact(seq)) {
        const Py_ssize_t n = PyTuple_GET_SIZE(seq);
        out.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            out.push_back(convert(PyTuple_GET_ITEM(seq, i)));
        }
        return;
    }
    if (PyList_CheckExact(seq)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seq); ++i) {
            auto item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(seq, i));
            out.push_back(convert(item.ptr()));
        }
        return;
    }
    for (py::handle item : py::iter(values)) {
        out.push_back(convert(item.ptr()));
    }
}

// The characters of an exact str made only of ASCII characters; a subclass
// goes through the binding layer's conversion like any other object.
bool exact_ascii_view(PyObject* value, std::string_view& out) {
    if (!PyUnicode_CheckExact(value)) {
        return false;
    }
    const std::optional<std::string_view> text = zelvane::ascii_view(value);
    if (!text) {
        return false;
    }
    out = *text;
    return true;
}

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

GateView ConvertedGate::view() const {
    GateView view;
    view.opcode = opcode;
    view.id = id;
    view.targets = span_of(targets);
    view.controls = span_of(controls);
    view.control_state = span_of(control_state);
    view.parameters = span_of(parameters);
    view.parameter_none = parameter_none;
    view.has_label = has_label;
    view.label = label;
    view.stored_matrix = stored_matrix;
    view.block = block ? &block : nullptr;
    view.has_classical_targets = has_classical_targets;
    view.classical_targets = span_of(classical_targets);
    return view;
}

std::string_view id_text(py::handle value, std::string& storage) {
    std::string_view text;
    if (exact_ascii_view(value.ptr(), text)) {
        return text;
    }
    storage = py::cast<std::string>(value);
    return storage;
}

void convert_fields(ConvertedGate& out, std::string_view id, py::handle target, py::handle control,
                    py::handle control_state, py::handle parameter, py::handle name, py::handle stored_matrix,
                    py::handle block_gate_sequence, py::handle classical_target) {
    // Known identifiers are short: lowered on the stack, they are looked up
    // without building a string.
    char lowered[16];
    if (id.size() <= sizeof lowered) {
        for (std::size_t i = 0; i < id.size(); ++i) {
            const char c = id[i];
            lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        out.opcode = opcode_for(std::string_view(lowered, id.size()));
    }
    if (out.opcode != 0) {
        out.id = known_gate_ids()[out.opcode];
    } else {
        out.custom_id = ascii_lower(std::string(id));
        out.id = out.custom_id;
    }
    convert_items(out.targets, target, to_i32);
    convert_items(out.controls, control, to_i32);
    convert_items(out.control_state, control_state, to_i32);
    out.parameter_none = parameter.is_none();
    convert_items(out.parameters, parameter, to_f64);
    // A missing name means the upper-cased identifier, which is the default
    // display name except for "unitary", whose default is "U".
    if (!name.is_none()) {
        // A name equal to the default is never stored, so it is not kept
        // (gate records hand out their default name on every read).
        std::string_view text;
        if (!exact_ascii_view(name.ptr(), text)) {
            out.has_label = true;
            out.label = py::cast<std::string>(name);
        } else if (!is_default_gate_name(text, out.id)) {
            out.has_label = true;
            out.label.assign(text);
        }
    } else if (out.opcode == kUnitaryOpcode) {
        out.has_label = true;
        out.label = "UNITARY";
    }
    if (!stored_matrix.is_none()) {
        out.stored_matrix = py::reinterpret_borrow<py::object>(stored_matrix);
    }
    if (!block_gate_sequence.is_none()) {
        out.block = child_store(block_gate_sequence);
    }
    if (!classical_target.is_none()) {
        out.has_classical_targets = true;
        convert_items(out.classical_targets, classical_target, to_i32);
    }
}

void convert_gate_object(ConvertedGate& out, py::handle gate) {
    static const char* const names[] = {"classical_target", "block_gate_sequence", "stored_matrix",
                                        "name",             "parameter",           "control_state",
                                        "control",          "target",              "id"};
    static zelvane::objmod::attribute_set_reader<9> reader(names);
    py::object values[9];
    for (std::size_t i = 0; i < 9; ++i) {
        values[i] = reader.read(gate, i);
    }
    std::string storage;
    const std::string_view id = id_text(values[8], storage);
    convert_fields(out, id, values[7], values[6], values[5], values[4], values[3], values[2], values[1], values[0]);
}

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

}  // namespace zelvane::packed
