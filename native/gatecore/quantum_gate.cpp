/*
 * Builds immutable gate records and answers reads of their attributes. The constructor normalises
 * and checks its arguments, then writes four fields, with optional metadata gathered in one
 * dictionary under `_extra`. The getters look up that dictionary and supply the default when an
 * entry is absent, so constructor and getters must agree on what each default is. Replacing values
 * reads the public attributes back and runs the constructor again through build_gate. The getters
 * use attribute readers that bind_gate_class fills in once the class is final.
 */
#include "quantum_gate.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "arg_kind.hpp"
#include "attribute_reader.hpp"
#include "call_args.hpp"
#include "gate_record_checks.hpp"
#include "gate_globals.hpp"
#include "qubit_lists.hpp"

namespace gatecore {

namespace objmod = zelvane::objmod;
namespace gate_rules = zelvane::gate_rules;

namespace {

// Works on bytes when the text has an ASCII view and leaves other text to Python's own method,
// where the length can change: "ß" in upper case is "SS". Text that already has the wanted case
// comes back as the same object, without a copy.
py::object change_ascii_case(PyObject* text, bool to_upper) {
    const std::optional<std::string_view> ascii = ascii_view(text);
    if (!ascii) return own(PyObject_CallMethod(text, to_upper ? "upper" : "lower", nullptr));
    const char* data = ascii->data();
    const auto n = static_cast<Py_ssize_t>(ascii->size());
    const char lo = to_upper ? 'a' : 'A';
    const char* first = std::find_if(data, data + n, [lo](char c) { return c >= lo && c <= lo + 25; });
    if (first == data + n) return py::reinterpret_borrow<py::object>(text);
    std::string out(data, static_cast<std::size_t>(n));
    for (std::size_t i = static_cast<std::size_t>(first - data); i < out.size(); ++i) {
        // Upper and lower case ASCII letters differ only in bit 0x20, so one flip serves both
        // directions: 'a' is 0x61 and 'A' is 0x41. The range test keeps digits and underscores out
        // of it.
        if (out[i] >= lo && out[i] <= lo + 25) out[i] = static_cast<char>(out[i] ^ 0x20);
    }
    return own(PyUnicode_FromStringAndSize(out.data(), n));
}

// Prefers the object's own `shape` and asks numpy only when that is missing or None, as for nested
// lists. Errors other than AttributeError are passed on, and the result is made a tuple so that it
// can be compared with one.
py::object matrix_shape(PyObject* matrix) {
    PyObject* shape = PyObject_GetAttr(matrix, names.shape);
    if (shape == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
    }
    py::object owned = py::reinterpret_steal<py::object>(shape);
    if (shape == nullptr || shape == Py_None) {
        owned = module_global(names.np).attr("shape")(py::handle(matrix));
    }
    return own(PySequence_Tuple(owned.ptr()));
}

void check_unitary_shape(PyObject* matrix, Py_ssize_t num_targets) {
    py::object shape = matrix_shape(matrix);
    // A matrix on n qubits has 2^n rows and columns, so two targets need (4, 4). The shift is done
    // on Python integers, which do not overflow as a C integer would for a large count.
    py::object dim = own(PyNumber_Lshift(py::int_(1).ptr(), py::int_(num_targets).ptr()));
    py::object expected = own(PyTuple_Pack(2, dim.ptr(), dim.ptr()));
    const int same = PyObject_RichCompareBool(expected.ptr(), shape.ptr(), Py_EQ);
    if (same < 0) throw py::error_already_set();
    if (same) return;
    py::object text = own(PyUnicode_FromFormat("Unitary matrix must have shape %S for %zd %s; got %S.", expected.ptr(),
                                               num_targets, num_targets == 1 ? "target qubit" : "target qubits",
                                               shape.ptr()));
    PyErr_SetObject(PyExc_ValueError, text.ptr());
    throw py::error_already_set();
}

// Creates the dictionary at the first entry. A gate with nothing to store thus keeps a null object
// here, which the constructor writes as None.
void store(py::object& extra, PyObject* key, PyObject* value) {
    if (!extra) extra = own(PyDict_New());
    if (PyDict_SetItem(extra.ptr(), key, value) < 0) throw py::error_already_set();
}

// Reads of the gate's own attributes inside its getters (bound once the
// class is final, see bind_gate_class).
struct own_attributes {
    objmod::attribute_reader id, target, extra, control;
};
own_attributes own_attr;

// The `_extra` entry under key; a null object when absent.
py::object extra_entry(py::handle self, PyObject* key) {
    // Distinguishes an absent entry, a null object, from an entry that holds None. A container
    // other than a dict is handled through the general containment and item protocols.
    py::object extra = own_attr.extra.read(self);
    if (extra.is_none()) return {};
    if (PyDict_Check(extra.ptr())) {
        // The returned reference is borrowed, and null means either absent or failed; only the
        // pending exception tells them apart. Borrowing null yields the null object that callers
        // test for.
        PyObject* value = PyDict_GetItemWithError(extra.ptr(), key);
        if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
        return py::reinterpret_borrow<py::object>(value);
    }
    const int has = PySequence_Contains(extra.ptr(), key);
    if (has < 0) throw py::error_already_set();
    if (!has) return {};
    return own(PyObject_GetItem(extra.ptr(), key));
}

void write_field(PyObject* self, PyObject* name, PyObject* value) {
    // object.__setattr__: the frozen guard of the class does not apply here.
    if (PyObject_GenericSetAttr(self, name, value) < 0) throw py::error_already_set();
}

}  // namespace

py::object lower_text(PyObject* text) { return change_ascii_case(text, false); }
py::object upper_text(PyObject* text) { return change_ascii_case(text, true); }

py::object default_name(PyObject* id) {
    // Read on every `name` of a gate without a stored name, and gates use a
    // small vocabulary of identifiers: keep the upper-cased texts. The cache
    // stops growing at a fixed size and lives as long as the process.
    static PyObject* cache = nullptr;
    constexpr Py_ssize_t cache_limit = 4096;
    // Only exact str objects go through the cache; a subclass may bring its own hash, equality or
    // `upper`.
    if (!PyUnicode_CheckExact(id)) return upper_text(id);
    if (cache == nullptr) cache = own(PyDict_New()).release().ptr();
    if (PyObject* hit = PyDict_GetItemWithError(cache, id)) return py::reinterpret_borrow<py::object>(hit);
    if (PyErr_Occurred()) throw py::error_already_set();
    py::object upper = upper_text(id);
    // Once the limit is reached, new identifiers are still upper-cased on each call but no longer
    // kept.
    if (PyDict_GET_SIZE(cache) < cache_limit && PyDict_SetItem(cache, id, upper.ptr()) < 0) {
        throw py::error_already_set();
    }
    return upper;
}

// Turns the arguments into normal form, checks them together, collects the metadata and writes the
// fields last, so a failed check leaves the fields unwritten. Two spellings of one gate end up
// with the same fields: "H" and "h" both give the identifier "h".
void quantum_gate_init(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Only `id` is required, and `_extra`, the tenth name, can be given by keyword only.
    static const objmod::call_signature signature(
        "QuantumGate.__init__",
        {"id", "target", "control", "control_state", "name", "parameter", "block_gate_sequence", "matrix",
         "classical_target", "_extra"},
        /*positional=*/9, /*required=*/1);
    std::array<PyObject*, 10> arg{};
    signature.bind(args, nargs, kwnames, arg.data());
    for (PyObject*& a : arg) {
        if (a == nullptr) a = Py_None;  // every default is None, or () for target which maps the same
    }
    PyObject* const id = arg[0];
    PyObject* const name = arg[4];
    PyObject* const matrix = arg[7];
    PyObject* const extra_in = arg[9];

    objmod::require_exact(id, &PyUnicode_Type, "id");
    objmod::require_exact(name, &PyUnicode_Type, "name", objmod::or_none);
    objmod::require_exact(extra_in, &PyDict_Type, "_extra", objmod::or_none);

    // Lower-cased before anything else uses it, because the parameter validator, the target count
    // check, the "unitary" test and the default name all work on this form.
    py::object gate_id = lower_text(id);
    py::object targets = to_int_tuple(arg[1]);
    py::object controls = to_int_tuple(arg[2]);
    py::object parameter = own(PyObject_CallFunctionObjArgs(module_global(names.validate_gate_parameters).ptr(),
                                                            gate_id.ptr(), arg[5], nullptr));
    py::object children = normalize_gate_sequence(arg[6]);
    py::object classical = arg[8] == Py_None ? py::none() : to_int_tuple(arg[8]);
    const bool default_state = arg[3] == Py_None;
    const Py_ssize_t num_controls = PyTuple_GET_SIZE(controls.ptr());
    // A missing state means that each control must be 1, so two controls give (1, 1).
    py::object control_state = default_state ? ones_tuple(num_controls) : to_int_tuple(arg[3]);

    const std::optional<std::string_view> id_text = ascii_view(gate_id.ptr());
    const Py_ssize_t num_targets = PyTuple_GET_SIZE(targets.ptr());
    gate_rules::check_target_count(num_targets, id_text);
    // Only the identifier "unitary" has its matrix shape checked here; a matrix given with another
    // identifier is stored without this test.
    if (matrix != Py_None && id_text == "unitary") check_unitary_shape(matrix, num_targets);
    gate_rules::check_distinct_qubits(targets.ptr(), controls.ptr());
    const bool all_ones = gate_rules::check_control_state(control_state.ptr(), num_controls);

    // Metadata only where it differs from its default, so that equal gates
    // hold equal fields.
    py::object extra;
    // Copied because entries are added below and the caller's dictionary must not change. An empty
    // dictionary counts as none, so that `_extra` becomes None in both cases and the gates compare
    // equal.
    if (extra_in != Py_None && PyDict_GET_SIZE(extra_in) > 0) extra = own(PyDict_Copy(extra_in));
    if (num_controls > 0) store(extra, names.control, controls.ptr());
    // A state written out as (1, 1) for two controls is dropped like a missing one, since the
    // getter rebuilds it from the number of controls.
    if (!all_ones) store(extra, names.control_state, control_state.ptr());
    if (name != Py_None) {
        py::object default_text = default_name(gate_id.ptr());
        // The name "H" for identifier "h" is the default and is not stored. A result of -1 can
        // mean "sorts before" as well as failure, hence the look at the pending exception.
        const int same = PyUnicode_Compare(name, default_text.ptr());
        if (same == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (same != 0) store(extra, names.name, name);
    }
    if (matrix != Py_None) store(extra, names.matrix, matrix);
    if (!children.is_none()) store(extra, names.block_gate_sequence, children.ptr());
    if (!classical.is_none()) store(extra, names.classical_target, classical.ptr());

    write_field(self, names.id, gate_id.ptr());
    write_field(self, names.target, targets.ptr());
    write_field(self, names.parameter, parameter.ptr());
    write_field(self, names.extra, extra ? extra.ptr() : Py_None);
}

py::object gate_control(py::handle self) {
    py::object entry = extra_entry(self, names.control);
    return entry ? objmod::expect_result(entry, &PyTuple_Type) : own(PyTuple_New(0));
}

// Without a stored state, the length of `control` decides how many ones are returned, so a gate
// without controls gives an empty tuple.
py::object gate_control_state(py::handle self) {
    py::object entry = extra_entry(self, names.control_state);
    if (entry) return objmod::expect_result(entry, &PyTuple_Type);
    const Py_ssize_t count = PyObject_Length(own_attr.control.read(self).ptr());
    if (count < 0) throw py::error_already_set();
    return ones_tuple(count);
}

py::object gate_name(py::handle self) {
    py::object entry = extra_entry(self, names.name);
    if (entry) return objmod::expect_result(entry, &PyUnicode_Type);
    py::object id = own_attr.id.read(self);
    // An identifier that is not a str cannot use the cached path and is upper-cased through its
    // own method.
    if (PyUnicode_Check(id.ptr())) return default_name(id.ptr());
    return id.attr("upper")();
}

py::object gate_block_gate_sequence(py::handle self) {
    py::object entry = extra_entry(self, names.block_gate_sequence);
    return entry ? entry : py::none();
}

py::object gate_classical_target(py::handle self) {
    py::object entry = extra_entry(self, names.classical_target);
    return entry ? objmod::expect_result(entry, &PyTuple_Type) : py::none();
}

// An entry holding None counts as no matrix, in line with gate_stored_matrix, which returns None
// for it as well.
py::object gate_has_stored_matrix(py::handle self) {
    py::object entry = extra_entry(self, names.matrix);
    return py::bool_(entry && !entry.is_none());
}

py::object gate_stored_matrix(py::handle self) {
    py::object entry = extra_entry(self, names.matrix);
    return entry ? entry : py::none();
}

py::object gate_matrix(py::handle self) {
    // Imported on every read, as a relative import from this module's package.
    py::object resolve = objmod::import_relative("matrix", "resolve_numpy_base_matrix", 1);
    return resolve(self, py::arg("dtype") = module_global(names.np).attr("complex128"));
}

// Controls come first: control (0,) and target (1,) give (0, 1).
py::object gate_qubits(py::handle self) {
    py::object controls = own_attr.control.read(self);
    py::object targets = own_attr.target.read(self);
    return objmod::expect_result(own(PyNumber_Add(controls.ptr(), targets.ptr())), &PyTuple_Type);
}

// Call it with the decorated class, because the slot readers depend on descriptors of exactly that
// class. `control` is a computed property and not a slot, so its reader is also given the getter.
void bind_gate_class(py::handle cls) {
    own_attr.id = objmod::attribute_reader::slot(cls, "id");
    own_attr.target = objmod::attribute_reader::slot(cls, "target");
    own_attr.extra = objmod::attribute_reader::slot(cls, "_extra");
    own_attr.control = objmod::attribute_reader::fast_property(cls, "control", &gate_control);
}

// The positional count is 0, so all nine values are passed as keyword arguments, matched by
// position with rebuild_kwnames. The array holds borrowed pointers; `values` keeps the objects
// alive during the call.
py::object build_gate(py::handle cls, const gate_values& values) {
    std::array<PyObject*, 9> raw{};
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = values[i].ptr();
    return own(PyObject_Vectorcall(cls.ptr(), raw.data(), 0, names.rebuild_kwnames));
}

// Values not named in the changes go back into the constructor as they were read, and the combined
// set is checked again there. `_extra` is not one of the nine names, so passing it is reported as
// unknown.
py::object gate_replace(py::handle self, const py::kwargs& changes) {
    // The nine public values, in rebuild order; the stored matrix goes back
    // in as `matrix`.
    PyObject* const readers[9] = {names.id,
                                  names.target,
                                  names.control,
                                  names.control_state,
                                  names.name,
                                  names.parameter,
                                  names.block_gate_sequence,
                                  names.stored_matrix,
                                  names.classical_target};
    gate_values values;
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = read_attr(self, readers[i]);

    // Unknown names are collected and sorted before raising, so one error lists them all in a
    // fixed order.
    py::list unknown;
    for (auto item : changes) {
        PyObject* key = item.first.ptr();
        bool known = false;
        for (std::size_t i = 0; i < values.size() && !known; ++i) {
            PyObject* field = PyTuple_GET_ITEM(names.rebuild_kwnames, static_cast<Py_ssize_t>(i));
            const int same = PyUnicode_Compare(key, field);
            if (same == -1 && PyErr_Occurred()) throw py::error_already_set();
            if (same == 0) {
                values[i] = py::reinterpret_borrow<py::object>(item.second);
                known = true;
            }
        }
        if (!known) unknown.append(item.first);
    }
    if (!unknown.empty()) {
        if (PyList_Sort(unknown.ptr()) < 0) throw py::error_already_set();
        py::str text = py::str("Unknown QuantumGate field(s): ") + py::str(", ").attr("join")(unknown);
        PyErr_SetObject(PyExc_TypeError, text.ptr());
        throw py::error_already_set();
    }
    return build_gate(py::type::handle_of(self), values);
}

// Shows parameters whenever they are not None, but controls and their state only when not empty. A
// gate named CX with target 1, control 0 and no parameters gives "QuantumGate(CX, targets=(1,),
// controls=(0,), ctrl_state=(1,))".
py::object gate_str(py::handle self) {
    py::list parts;
    // The name goes in as it is: joining refuses anything but a str.
    parts.append(read_attr(self, names.name));
    py::object parameter = read_attr(self, names.parameter);
    if (!parameter.is_none()) parts.append(py::str("params=") + py::str(parameter));
    parts.append(py::str("targets=") + py::str(read_attr(self, names.target)));
    py::object controls = read_attr(self, names.control);
    if (py::bool_(controls)) parts.append(py::str("controls=") + py::str(controls));
    py::object state = read_attr(self, names.control_state);
    if (py::bool_(state)) parts.append(py::str("ctrl_state=") + py::str(state));
    return py::str("QuantumGate(") + py::str(", ").attr("join")(parts) + py::str(")");
}

}  // namespace gatecore
