#pragma once

// Exact argument-kind rules of the object modules, with their messages.
//
// A parameter declared as a built-in type (str, dict, tuple, ...) accepts only
// that very type, or None where the parameter allows it; subclasses are
// refused, so a NumPy string scalar is not a str here. Results declared as a
// built-in type are checked the same way before they are handed out.
//
//   require_exact(value, &PyUnicode_Type, "id");             // str
//   require_exact(value, &PyDict_Type, "_extra", or_none);    // dict or None
//   expect_result(value, &PyTuple_Type);                      // tuple or None
//
// A parameter declared `int` takes any number and keeps its int():
//
//   py::object count = int_arg(value, "num_qubits");          // a Python int
//
// The modules differ only in how they word the note for a subclass of a
// built-in type; pass subclass_note::sentence where the module's texts use
// the sentence form.
//
// Failures throw pybind11::error_already_set carrying a TypeError, so they
// pass through pybind11 functions and the C-API entry points of
// class_builder.hpp alike.

#include <pybind11/pybind11.h>

#include <string>

namespace zelvane::objmod {

namespace py = pybind11;

inline constexpr bool or_none = true;

// The name Python shows for a type: type(obj).__name__ ("ndarray", not
// "numpy.ndarray").
inline std::string type_name(PyTypeObject* type) {
    PyObject* name = PyType_GetName(type);
    if (name == nullptr) throw py::error_already_set();
    py::object owned = py::reinterpret_steal<py::object>(name);
    const char* text = PyUnicode_AsUTF8(name);
    if (text == nullptr) throw py::error_already_set();
    return text;
}

inline std::string type_name_of(PyObject* value) { return type_name(Py_TYPE(value)); }

// How the refusal of a subclass of a built-in type is worded:
//   semicolon: "...(expected str, got S); subclasses of built-in types are rejected"
//   sentence:  "...(expected str, got S). Subclasses of built-in types are refused."
enum class subclass_note { semicolon, sentence };

// TypeError "Argument '<arg>' has incorrect type (expected <type>, got <type>)".
// A subclass of the expected type gets a note, since it is the case users
// find surprising.
[[noreturn]] inline void throw_arg_kind(const char* arg, PyTypeObject* expected, PyObject* value,
                                        subclass_note note = subclass_note::semicolon) {
    const std::string want = type_name(expected);
    const std::string got = type_name_of(value);
    const char* tail = "";
    if (PyObject_TypeCheck(value, expected)) {
        tail = note == subclass_note::sentence ? ". Subclasses of built-in types are refused."
                                               : "; subclasses of built-in types are rejected";
    }
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)%s", arg,
                 want.c_str(), got.c_str(), tail);
    throw py::error_already_set();
}

// Accepts exactly `expected` (no subclass), or None when none_ok.
inline void require_exact(PyObject* value, PyTypeObject* expected, const char* arg, bool none_ok = false,
                          subclass_note note = subclass_note::semicolon) {
    if (Py_IS_TYPE(value, expected) || (none_ok && value == Py_None)) return;
    throw_arg_kind(arg, expected, value, note);
}

inline void require_exact(py::handle value, PyTypeObject* expected, const char* arg, bool none_ok = false,
                          subclass_note note = subclass_note::semicolon) {
    require_exact(value.ptr(), expected, arg, none_ok, note);
}

// A parameter declared `int`: an exact int is returned as it is; any other
// number (float, bool, complex, NumPy scalars: whatever PyNumber_Check
// accepts) goes through int(), whose own errors pass to the caller (NaN,
// infinities, complex numbers); anything else is refused with
// "Argument '<arg>' has incorrect type (expected int, got <type>)". The value
// stays a Python int: a count the caller gives is never narrowed here.
inline py::object int_arg(py::handle value, const char* arg) {
    PyObject* v = value.ptr();
    if (PyLong_CheckExact(v)) return py::reinterpret_borrow<py::object>(v);
    if (PyNumber_Check(v)) {
        PyObject* converted = PyNumber_Long(v);
        if (converted == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(converted);
    }
    const std::string got = type_name_of(v);
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.5s, got %.200s)", arg, "int",
                 got.c_str());
    throw py::error_already_set();
}

// A result declared `int`: an exact int or None is returned as it is; any
// other number goes through int(), whose own errors pass to the caller;
// anything else raises TypeError "Expected int, got <type>".
inline py::object int_result(py::object value) {
    PyObject* v = value.ptr();
    if (v == Py_None || PyLong_CheckExact(v)) return value;
    if (PyNumber_Check(v)) {
        PyObject* converted = PyNumber_Long(v);
        if (converted == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(converted);
    }
    const std::string got = type_name_of(v);
    PyErr_Format(PyExc_TypeError, "Expected %.5s, got %.200s", "int", got.c_str());
    throw py::error_already_set();
}

// A result declared as `expected`: exactly that type or None, else
// TypeError "Expected <type>, got <type>". Returns the value unchanged.
inline py::object expect_result(py::object value, PyTypeObject* expected) {
    if (value.is_none() || Py_IS_TYPE(value.ptr(), expected)) return value;
    const std::string want = type_name(expected);
    const std::string got = type_name_of(value.ptr());
    PyErr_Format(PyExc_TypeError, "Expected %.42s, got %.200s", want.c_str(), got.c_str());
    throw py::error_already_set();
}

}  // namespace zelvane::objmod
