#pragma once

// Shared state of module packed: interned names, the module namespace and
// the three classes, plus the small call helpers every source uses.

#include <pybind11/pybind11.h>

#include <array>
#include <initializer_list>

#include "module_namespace.hpp"

namespace packed_facade {

namespace py = pybind11;

struct names_t {
    // instance fields
    PyObject* num_qubits;
    PyObject* name;
    PyObject* dtype;
    PyObject* native;
    PyObject* data_proxy;
    PyObject* owner;
    PyObject* dict;
    // module globals read at call time
    PyObject* quantum_gate;
    PyObject* validate_gate_parameters;
    PyObject* validate_decompose_levels;
    PyObject* native_type;
    PyObject* sequence_abc;
    PyObject* gate_chain_packed;
    // methods of sequences, views and gates
    PyObject* normalize_index;
    PyObject* snapshot_native;
    PyObject* require_gate;
    PyObject* facade_set_gate;
    PyObject* insert_gate;
    PyObject* delete_gate;
    PyObject* add_gate;
    PyObject* gate_creator;
    PyObject* get_name;
    PyObject* data;
    PyObject* copy;
    PyObject* check_new_name;
    PyObject* replace;
    PyObject* endswith;
    PyObject* get;
    PyObject* items;
    // store operations
    PyObject* components;
    PyObject* set_gate;
    PyObject* insert_fields;
    PyObject* append_gate;
    PyObject* erase;
    PyObject* clear;
    PyObject* version;
    PyObject* storage_bytes;
    PyObject* memory_usage;
    PyObject* resource_count;
    PyObject* block_resource_count;
    PyObject* has_measurement;
    PyObject* repeat;
    PyObject* reverse_qubits;
    PyObject* inverse;
    PyObject* decompose;
    // gate attributes, in the order of the gate fields tuple
    std::array<PyObject*, 9> gate_fields;
    // keywords of the gate constructor as a snapshot passes them
    PyObject* snapshot_kwnames;
    // keywords of the gate constructor as the builders pass them
    PyObject* creator_kwnames;
    PyObject* prepend_kwnames;
    PyObject* native_kwnames;
    // fixed texts
    PyObject* text_reversed;
    PyObject* text_dagger;
    PyObject* text_stars;
    PyObject* text_block;
    PyObject* text_measure;
    PyObject* text_sequence;
};

extern names_t names;

// The classes this module makes (kept for the life of the process).
struct classes_t {
    PyObject* block_view = nullptr;
    PyObject* data_proxy = nullptr;
    PyObject* sequence = nullptr;
    PyObject* default_dtype = nullptr;  // numpy.complex128 as found at start-up
};

extern classes_t classes;

void init_names();
using zelvane::objmod::import_relative;
using zelvane::objmod::module_global;
using zelvane::objmod::module_namespace;
using zelvane::objmod::own;

// A new reference, or an empty object for null without an error set; throws
// the pending error otherwise.
inline py::object own_or_null(PyObject* p) {
    if (p == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

inline py::object get_attr(py::handle obj, PyObject* name) { return own(PyObject_GetAttr(obj.ptr(), name)); }

inline void set_attr(py::handle obj, PyObject* name, py::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name, value.ptr()) < 0) throw py::error_already_set();
}

// obj.<name>(args...) by position.
template <class... Args>
py::object call_method(py::handle obj, PyObject* name, Args... args) {
    PyObject* argv[] = {obj.ptr(), py::handle(args).ptr()...};
    return own(PyObject_VectorcallMethod(name, argv, 1 + sizeof...(Args), nullptr));
}

// fn(positional..., keyword values...) with kwnames naming the trailing values.
py::object call_with(py::handle fn, std::initializer_list<PyObject*> values, Py_ssize_t positional,
                     PyObject* kwnames = nullptr);

bool truth(py::handle value);
Py_ssize_t length_of(py::handle value);

// The annotation rule for an int parameter and the exact-str rule, with the
// messages of this module.
py::object int_param(py::handle value, const char* arg);
void str_param(py::handle value, const char* arg, bool none_ok = false);
py::object str_result(py::object value);

// The value of an int as a C index; false when it does not fit.
bool small_index(py::handle index, Py_ssize_t& out);

[[noreturn]] void gate_index_error();

// Sets on target every entry of source.__dict__ whose key is not skipped, in
// the dictionary's order, with the same value objects.
void carry_attributes(py::handle source, py::handle target, std::initializer_list<PyObject*> skipped);

}  // namespace packed_facade
