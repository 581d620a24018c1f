/*
 * Checks and converts Python values at the boundary. Integers go through Python's own int
 * conversion, while built-in types are matched exactly; a value that does not fit raises a
 * TypeError naming the expected and the actual type.
 */
#pragma once
// Stand-in until the shared argument rules land in native/common.
#include <pybind11/pybind11.h>
#include "arg_kind.hpp"
namespace zelvane::objmod {
enum class subclass_note { semicolon, sentence };
inline py::object int_arg(py::handle value, const char* arg) {
    // An exact int is returned as the same object. Other numbers are converted: True becomes 1 and
    // 2.7 becomes 2, while the string "5" is not a number here and is refused.
    if (PyLong_CheckExact(value.ptr())) return py::reinterpret_borrow<py::object>(value);
    if (PyNumber_Check(value.ptr())) {
        PyObject* r = PyNumber_Long(value.ptr());
        if (!r) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(r);
    }
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.5s, got %.200s)", arg, "int",
                 type_name_of(value.ptr()).c_str());
    throw py::error_already_set();
}
inline void require_exact(py::handle value, PyTypeObject* expected, const char* arg, bool none_ok,
                          subclass_note) {
    if (Py_IS_TYPE(value.ptr(), expected) || (none_ok && value.is_none())) return;
    const std::string want = type_name(expected);
    const std::string got = type_name_of(value.ptr());
    // The exact match has already failed, so a positive answer means a true subclass, such as an
    // OrderedDict where dict is expected.
    if (PyObject_TypeCheck(value.ptr(), expected)) {
        PyErr_Format(PyExc_TypeError,
                     "Argument '%.200s' has incorrect type (expected %.200s, got %.200s). "
                     "Subclasses of built-in types are refused.",
                     arg, want.c_str(), got.c_str());
    } else {
        PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", arg,
                     want.c_str(), got.c_str());
    }
    throw py::error_already_set();
}
inline py::object int_result(py::object value) {
    // Unlike int_arg, None passes through unchanged.
    if (value.is_none() || PyLong_CheckExact(value.ptr())) return value;
    if (PyNumber_Check(value.ptr())) {
        PyObject* r = PyNumber_Long(value.ptr());
        if (!r) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(r);
    }
    PyErr_Format(PyExc_TypeError, "Expected %.5s, got %.200s", "int", type_name_of(value.ptr()).c_str());
    throw py::error_already_set();
}
}  // namespace zelvane::objmod
