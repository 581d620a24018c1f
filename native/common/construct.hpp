#pragma once

// cls(*args, **kwargs) from C++ in vectorcall form, without the keyword
// dict that type.__call__ builds.
//
// In CPython 3.11 a class made by type() has no vectorcall entry, so a call
// with keywords packs them into a dict, which the __init__ made by
// class_builder then unpacks again. For a plain class, whose metaclass is
// type, whose instances come from object.__new__ and whose __init__ is
// defined by a class (not a slot wrapper of a built-in type), the instance is
// made and __init__ called here directly, exactly as type.__call__ would;
// every other class goes through the ordinary call.
//
//   PyObject* values[] = {a, b};
//   py::object gate = construct(cls, values, 0, kwnames);   // cls(x=a, y=b)

#include <pybind11/pybind11.h>

#include <vector>

#include "interned.hpp"

namespace zelvane::objmod {

namespace py = pybind11;

inline py::object construct(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    auto own = [](PyObject* p) {
        if (p == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(p);
    };
    static PyObject* init_name = interned("__init__");
    static PyObject* empty = PyTuple_New(0);
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    PyObject* init = nullptr;
    if (Py_IS_TYPE(cls, &PyType_Type) && type->tp_new == PyBaseObject_Type.tp_new && empty != nullptr) {
        init = _PyType_Lookup(type, init_name);
        if (init != nullptr && Py_IS_TYPE(init, &PyWrapperDescr_Type)) init = nullptr;
        // The look-up may run Python code (a class-dict key's __eq__) that
        // gives the class a __new__ of its own.
        if (type->tp_new != PyBaseObject_Type.tp_new) init = nullptr;
    }
    if (init == nullptr) return own(PyObject_Vectorcall(cls, args, static_cast<size_t>(nargs), kwnames));

    py::object keep_init = py::reinterpret_borrow<py::object>(init);  // __init__ may be replaced meanwhile
    py::object self = own(type->tp_new(type, empty, nullptr));
    const Py_ssize_t total = nargs + (kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0);
    py::object result;
    if (PyType_HasFeature(Py_TYPE(init), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
        std::vector<PyObject*> stack(static_cast<std::size_t>(total) + 1);
        stack[0] = self.ptr();
        for (Py_ssize_t i = 0; i < total; ++i) stack[static_cast<std::size_t>(i) + 1] = args[i];
        result = own(PyObject_Vectorcall(init, stack.data(), static_cast<size_t>(nargs) + 1, kwnames));
    } else {
        descrgetfunc get = Py_TYPE(init)->tp_descr_get;
        py::object bound = get != nullptr ? own(get(init, self.ptr(), cls)) : keep_init;
        result = own(PyObject_Vectorcall(bound.ptr(), args, static_cast<size_t>(nargs), kwnames));
    }
    if (!result.is_none()) {
        PyErr_Format(PyExc_TypeError, "__init__() should return None, not '%.200s'", Py_TYPE(result.ptr())->tp_name);
        throw py::error_already_set();
    }
    return self;
}

}  // namespace zelvane::objmod
