/*
 * Holds the shared name table and the small Python C-API helpers that the packed sequence code is
 * built on. Setup fills the table once with interned strings and prebuilt keyword tuples, and
 * later calls use those pointers directly. The helpers turn C-API error returns into C++
 * exceptions, so callers can chain calls without testing each result. One further helper copies
 * instance attributes from one sequence object to another.
 */
#include "facade.hpp"

#include <vector>

#include "arg_kind.hpp"
#include "interned.hpp"

namespace packed_facade {

using zelvane::objmod::interned;
namespace objmod = zelvane::objmod;

// The pointers are null until init_names has run, so it must come before any lookup or call that
// uses them.
names_t names{};
classes_t classes{};

namespace {

PyObject* tuple_of(std::initializer_list<PyObject*> items) {
    PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
    if (t == nullptr) throw py::error_already_set();
    Py_ssize_t i = 0;
    for (PyObject* item : items) {
        // PyTuple_SET_ITEM takes over a reference, so each item gets one more; the table's own
        // pointers stay valid apart from the tuple.
        Py_INCREF(item);
        PyTuple_SET_ITEM(t, i++, item);
    }
    return t;
}

}  // namespace

void init_names() {
    names.num_qubits = interned("_num_qubits");
    names.name = interned("_name");
    names.dtype = interned("dtype");
    names.native = interned("_native");
    names.data_proxy = interned("_data_proxy");
    names.owner = interned("_owner");
    names.dict = interned("__dict__");
    names.quantum_gate = interned("QuantumGate");
    names.validate_gate_parameters = interned("validate_gate_parameters");
    names.validate_decompose_levels = interned("_validate_decompose_levels");
    names.native_type = interned("_native_type");
    names.sequence_abc = interned("Sequence");
    names.gate_chain_packed = interned("GateChainPacked");
    names.normalize_index = interned("_normalize_index");
    names.snapshot_native = interned("_snapshot_native");
    names.require_gate = interned("_require_gate");
    names.set_gate = interned("set_gate");
    names.facade_set_gate = interned("_set_gate");
    names.insert_gate = interned("_insert_gate");
    names.delete_gate = interned("_delete_gate");
    names.add_gate = interned("add_gate");
    names.gate_creator = interned("gateCreator");
    names.get_name = interned("get_name");
    names.data = interned("data");
    names.copy = interned("copy");
    names.check_new_name = interned("check_new_name");
    names.replace = interned("replace");
    names.endswith = interned("endswith");
    names.get = interned("get");
    names.items = interned("items");
    names.components = interned("components");
    names.insert_fields = interned("insert_fields");
    names.append_gate = interned("append_gate");
    names.erase = interned("erase");
    names.clear = interned("clear");
    names.version = interned("version");
    names.storage_bytes = interned("storage_bytes");
    names.memory_usage = interned("memory_usage");
    names.resource_count = interned("resource_count");
    names.block_resource_count = interned("block_resource_count");
    names.has_measurement = interned("has_measurement");
    names.repeat = interned("repeat");
    names.reverse_qubits = interned("reverse_qubits");
    names.inverse = interned("inverse");
    names.decompose = interned("decompose");
    // The positions are part of the contract: other code picks target, control and control_state
    // as 1, 2 and 3, so reordering this list would silently read the wrong attributes.
    const char* const fields[9] = {"id",   "target",       "control", "control_state", "parameter",
                                   "name", "stored_matrix", "block_gate_sequence", "classical_target"};
    for (std::size_t i = 0; i < 9; ++i) names.gate_fields[i] = interned(fields[i]);
    PyObject* id = names.gate_fields[0];
    PyObject* target = names.gate_fields[1];
    PyObject* control = names.gate_fields[2];
    PyObject* control_state = names.gate_fields[3];
    PyObject* parameter = names.gate_fields[4];
    PyObject* name = names.gate_fields[5];
    PyObject* block = names.gate_fields[7];
    PyObject* classical = names.gate_fields[8];
    PyObject* matrix = interned("matrix");
    // Follows the order of gate_fields, except that slot 6 is read from the attribute
    // stored_matrix but passed as the keyword matrix.
    names.snapshot_kwnames =
        tuple_of({id, target, control, control_state, parameter, name, matrix, block, classical});
    names.creator_kwnames =
        tuple_of({id, target, control, control_state, parameter, matrix, block, name, classical});
    names.prepend_kwnames = tuple_of({interned("prepend")});
    names.native_kwnames = tuple_of({names.native});
    names.text_reversed = interned("_reversed");
    names.text_dagger = interned("_dagger");
    names.text_stars = interned("**");
    names.text_block = interned("block");
    names.text_measure = interned("measure");
    names.text_sequence = interned("Sequence");
}

// Values holds the positional arguments first, then one value for each name in kwnames, in the
// same order. Four values with positional = 3 need exactly one keyword name; the vectorcall
// protocol takes the keyword count from that tuple.
py::object call_with(py::handle fn, std::initializer_list<PyObject*> values, Py_ssize_t positional,
                     PyObject* kwnames) {
    return own(PyObject_Vectorcall(fn.ptr(), values.begin(), static_cast<std::size_t>(positional), kwnames));
}

bool truth(py::handle value) {
    const int t = PyObject_IsTrue(value.ptr());
    // A failing truth test returns -1, which would count as true if it were not caught here.
    if (t < 0) throw py::error_already_set();
    return t != 0;
}

Py_ssize_t length_of(py::handle value) {
    const Py_ssize_t n = PyObject_Length(value.ptr());
    if (n < 0) throw py::error_already_set();
    return n;
}

py::object int_param(py::handle value, const char* arg) { return objmod::int_arg(value, arg); }

void str_param(py::handle value, const char* arg, bool none_ok) {
    objmod::require_exact(value, &PyUnicode_Type, arg, none_ok, objmod::subclass_note::sentence);
}

py::object str_result(py::object value) { return objmod::expect_result(std::move(value), &PyUnicode_Type); }

// Returns false, with out untouched and no Python error set, when the int does not fit in 64 bits,
// such as 2**63. Negative values that fit are passed on as they are; wrapping them round is left
// to the caller.
bool small_index(py::handle index, Py_ssize_t& out) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // -1 is also a valid index, so only a pending error marks a failure.
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0) return false;
    out = static_cast<Py_ssize_t>(v);
    return true;
}

void gate_index_error() {
    PyErr_SetString(PyExc_IndexError, "gate index out of range");
    throw py::error_already_set();
}

// Copies the source's instance attributes to the target, apart from the skipped names. Values are
// assigned, not cloned, so both objects refer to the same ones. An error part way leaves the
// attributes set so far in place.
void carry_attributes(py::handle source, py::handle target, std::initializer_list<PyObject*> skipped) {
    py::object dict = get_attr(source, names.dict);
    // A list first: setting attributes may run code that edits the source.
    py::object pairs = own(PySequence_List(call_method(dict, names.items).ptr()));
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(pairs.ptr()); ++k) {
        // The tuple keeps key and value alive while the comparisons and the assignment run Python
        // code.
        py::object kv = own(PySequence_Tuple(PyList_GET_ITEM(pairs.ptr(), k)));
        // The item macros below do no bounds check, so the size has to be settled first.
        if (PyTuple_GET_SIZE(kv.ptr()) != 2) {
            PyErr_SetString(PyExc_ValueError, "attribute items must be key and value pairs");
            throw py::error_already_set();
        }
        PyObject* key = PyTuple_GET_ITEM(kv.ptr(), 0);
        bool skip = false;
        for (PyObject* name : skipped) {
            // Compared by equality rather than by pointer, since a key in the dictionary need not
            // be the interned string.
            const int same = PyObject_RichCompareBool(key, name, Py_EQ);
            if (same < 0) throw py::error_already_set();
            skip = skip || same;
        }
        if (!skip) set_attr(target, key, PyTuple_GET_ITEM(kv.ptr(), 1));
    }
}

}  // namespace packed_facade
