#pragma once

// Shared pieces of module derivops: the module namespace, interned names and
// the few Python operations every operator family spells the same way.

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <vector>

#include "call_args.hpp"
#include "module_namespace.hpp"

namespace derivops {

namespace py = pybind11;
namespace objmod = zelvane::objmod;

// Interned names, made once at start-up.
struct names_t {
    PyObject* np;
    PyObject* sp;
    PyObject* Circuit;
    PyObject* fnMatrix;
    PyObject* fnElement;
    PyObject* ClassicalOperator;
    PyObject* TrotterOperator;
    PyObject* BlockEncodingOperator;
    PyObject* matrix;
    PyObject* T;
    PyObject* shape;
    PyObject* isscalar;
    PyObject* ndarray;
    PyObject* csc_matrix;
    PyObject* H1_list;
    PyObject* H2_list;
    PyObject* theta_list;
    PyObject* target_list;
    PyObject* dagger;
    PyObject* inverse;
    PyObject* adjoint;
    PyObject* append;
    PyObject* data;
    PyObject* lower;
    PyObject* build_central;  // "__build_central__"
    PyObject* name;
    PyObject* control;
    PyObject* control_state;
    PyObject* dirichlet;
    PyObject* periodic;
    PyObject* neumann;
    PyObject* central;
    PyObject* circuit_list;
    PyObject* factor_list;
    PyObject* ancilla_list;
    PyObject* qubit_number_list;
    PyObject* ancilla_target_list;
    PyObject* first_order_derivative_block;
    PyObject* second_order_derivative_block;
    PyObject* third_order_derivative_block;
    PyObject* fourth_order_derivative_block;
    PyObject* lcu_auxiliary;
};

extern names_t names;

void init_names();

using objmod::own;

inline py::object borrow(PyObject* p) { return py::reinterpret_borrow<py::object>(p); }

// A global of the module, read now.
inline py::object global(PyObject* name) { return borrow(objmod::module_global(name).ptr()); }

[[noreturn]] inline void raise(PyObject* type, const char* text) {
    PyErr_SetString(type, text);
    throw py::error_already_set();
}

// The host's truth test of a value.
inline bool truth(py::handle value) {
    const int t = PyObject_IsTrue(value.ptr());
    if (t < 0) throw py::error_already_set();
    return t != 0;
}

// value == other, taken as a truth value.
inline bool equals(py::handle value, py::handle other) {
    return truth(own(PyObject_RichCompare(value.ptr(), other.ptr(), Py_EQ)));
}

bool equals_int(py::handle value, long other);

inline bool is_instance(py::handle value, py::handle cls) {
    const int r = PyObject_IsInstance(value.ptr(), cls.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// `assert isinstance(value, cls)`: AssertionError without a message, not
// evaluated when the interpreter runs with assertions disabled.
void assert_instance(py::handle value, py::handle cls);

// The text of a value as an f-string writes it.
py::object text_of(py::handle value);

// Concatenation of str objects and texts of values.
py::object join_texts(std::initializer_list<py::handle> parts);

[[noreturn]] void raise_text(PyObject* type, py::handle message);

// numpy.isscalar(value), numpy read from the module namespace.
bool np_isscalar(py::handle value);

// `a, b, c = value` for `count` targets, with the interpreter's messages.
std::vector<py::object> unpack(py::handle value, Py_ssize_t count);

inline py::object get_attr(py::handle obj, PyObject* name) { return own(PyObject_GetAttr(obj.ptr(), name)); }

inline void set_attr(py::handle obj, PyObject* name, py::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name, value.ptr()) < 0) throw py::error_already_set();
}

// A new list of the items of an iterable (list(value)).
inline py::object new_list(py::handle iterable) { return own(PySequence_List(iterable.ptr())); }

inline py::object slice_reversed(py::handle seq) {
    static PyObject* step = PySlice_New(nullptr, nullptr, PyLong_FromLong(-1));
    if (step == nullptr) throw py::error_already_set();
    return own(PyObject_GetItem(seq.ptr(), step));
}

inline Py_ssize_t length(py::handle value) {
    const Py_ssize_t n = PyObject_Length(value.ptr());
    if (n < 0) throw py::error_already_set();
    return n;
}

inline void list_append(py::handle list, py::handle item) {
    if (PyList_Append(list.ptr(), item.ptr()) < 0) throw py::error_already_set();
}

// self + (-1) * other: the integer on the left, so that the product is
// other's reflected product.
py::object plus_negated(py::handle self, py::handle other);

// The first of 0, 1, 2, 3, 4 that `order` equals; else ValueError
// prefix + text of order + " not implemented!".
int central_order(py::handle order, const char* prefix);

// How a central difference of order 1 to 4 treats the two grid ends:
// "dirichlet" anywhere in boundary.lower(), else exactly "periodic" or
// "neumann"; anything else raises the order's ValueError.
enum class ends { dirichlet, periodic, neumann };
ends central_ends(int order, py::handle boundary);

// value ** exponent.
py::object power(py::handle value, long exponent);

// super(cls, self).__init__(*args, **kwargs) for a class of this module.
void super_init(py::handle cls, py::handle self, py::handle args, py::handle kwargs = py::handle());

// Class start-up, in the order the module defines its classes: the three
// operator families on `base`, then each family's finite-difference builder
// on the family's class.
py::object make_classical_operator(py::module_& m, py::handle base);
py::object make_trotter_operator(py::module_& m, py::handle base);
py::object make_block_encoding_operator(py::module_& m, py::handle base);
py::object make_cdiff(py::module_& m, py::handle family);
py::object make_tdiff(py::module_& m, py::handle family);
py::object make_bdiff(py::module_& m, py::handle family);

}  // namespace derivops
