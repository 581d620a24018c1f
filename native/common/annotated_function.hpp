#pragma once

// A C++ function that carries an annotation mapping, as a function written
// in Python does.
//
// Built-in functions have no __annotations__, so a method whose annotations
// are part of its interface is installed as an `annotated_function`: a small
// callable of our own holding the pybind11 function together with
// __name__, __qualname__, __module__, __doc__ and __annotations__. It behaves
// like a Python function where that matters:
//   - it binds to instances (Cls.f is the function itself, obj.f a bound
//     method whose attribute reads reach the function), so it works as an
//     instance method, and also wrapped in staticmethod or classmethod;
//   - calls go straight to the wrapped function by vectorcall, and a call
//     obj.f(...) binds nothing (the type is a method descriptor, as
//     functions are);
//   - it pickles by qualified name and supports weak references.
// class_builder.hpp makes these for methods given an `annotations` extra;
// methods without one stay plain pybind11 functions.

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <structmember.h>
#include <utility>
#include <vector>

namespace zelvane::objmod {

namespace py = pybind11;

// The annotation mapping of one function: parameter names (and "return")
// with the annotation text, kept in the order given.
struct annotations {
    annotations(std::initializer_list<std::pair<const char*, const char*>> entries) {
        for (const auto& [name, text] : entries) items.emplace_back(name, text);
    }
    std::vector<std::pair<std::string, std::string>> items;

    py::dict to_dict() const {
        py::dict out;
        for (const auto& [name, text] : items) out[py::str(name)] = py::str(text);
        return out;
    }
};

namespace detail {

struct annotated_function_object {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* function;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* annotations;
    PyObject* weakrefs;
};

inline annotated_function_object* as_annotated(PyObject* self) {
    return reinterpret_cast<annotated_function_object*>(self);
}

inline PyObject* annotated_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    return PyObject_Vectorcall(as_annotated(self)->function, args, nargsf, kwnames);
}

inline PyObject* annotated_descr_get(PyObject* self, PyObject* obj, PyObject* /*type*/) {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

inline int annotated_traverse(PyObject* self, visitproc visit, void* arg) {
    annotated_function_object* f = as_annotated(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->function);
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->annotations);
    return 0;
}

inline int annotated_clear(PyObject* self) {
    annotated_function_object* f = as_annotated(self);
    Py_CLEAR(f->function);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->annotations);
    return 0;
}

inline void annotated_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (as_annotated(self)->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
    annotated_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

inline PyObject* annotated_repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %S>", as_annotated(self)->qualname);
}

// Pickled as a global looked up by qualified name, as functions are.
inline PyObject* annotated_reduce(PyObject* self, PyObject* /*unused*/) {
    return Py_NewRef(as_annotated(self)->qualname);
}

inline PyObject* annotated_get_annotations(PyObject* self, void* /*closure*/) {
    return Py_NewRef(as_annotated(self)->annotations);
}

inline int annotated_set_annotations(PyObject* self, PyObject* value, void* /*closure*/) {
    if (value == nullptr || !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_SETREF(as_annotated(self)->annotations, Py_NewRef(value));
    return 0;
}

// The type is made once per extension module that uses it and kept for the
// life of the process (object modules are never initialised twice).
inline PyTypeObject* annotated_function_type() {
    static PyTypeObject* type = [] {
        static PyMemberDef members[] = {
            {"__name__", T_OBJECT, offsetof(annotated_function_object, name), READONLY, nullptr},
            {"__qualname__", T_OBJECT, offsetof(annotated_function_object, qualname), READONLY, nullptr},
            {"__module__", T_OBJECT, offsetof(annotated_function_object, module), 0, nullptr},
            {"__doc__", T_OBJECT, offsetof(annotated_function_object, doc), 0, nullptr},
            {"__vectorcalloffset__", T_PYSSIZET, offsetof(annotated_function_object, vectorcall), READONLY, nullptr},
            {"__weaklistoffset__", T_PYSSIZET, offsetof(annotated_function_object, weakrefs), READONLY, nullptr},
            {nullptr, 0, 0, 0, nullptr}};
        static PyGetSetDef getset[] = {
            {"__annotations__", &annotated_get_annotations, &annotated_set_annotations, nullptr, nullptr},
            {nullptr, nullptr, nullptr, nullptr, nullptr}};
        static PyMethodDef methods[] = {{"__reduce__", &annotated_reduce, METH_NOARGS, nullptr},
                                        {nullptr, nullptr, 0, nullptr}};
        static PyType_Slot slots[] = {
            {Py_tp_call, reinterpret_cast<void*>(&PyVectorcall_Call)},
            {Py_tp_descr_get, reinterpret_cast<void*>(&annotated_descr_get)},
            {Py_tp_traverse, reinterpret_cast<void*>(&annotated_traverse)},
            {Py_tp_clear, reinterpret_cast<void*>(&annotated_clear)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&annotated_dealloc)},
            {Py_tp_repr, reinterpret_cast<void*>(&annotated_repr)},
            {Py_tp_members, members},
            {Py_tp_getset, getset},
            {Py_tp_methods, methods},
            {0, nullptr}};
        static PyType_Spec spec = {"zelvane.annotated_function", sizeof(annotated_function_object), 0,
                                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                                       Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_IMMUTABLETYPE |
                                       Py_TPFLAGS_DISALLOW_INSTANTIATION,
                                   slots};
        PyObject* made = PyType_FromSpec(&spec);
        if (made == nullptr) throw py::error_already_set();
        return reinterpret_cast<PyTypeObject*>(made);
    }();
    return type;
}

}  // namespace detail

// Wraps `function` (any vectorcall-able callable) as an annotated function
// named `name`, with the given __qualname__ and __module__.
inline py::object annotated_function(py::handle function, py::object module, py::str qualname, const char* name,
                                     const annotations& notes) {
    py::object doc = function.attr("__doc__");
    py::dict mapping = notes.to_dict();
    py::str short_name(name);

    // Everything is made before the object, so a collection triggered by
    // these allocations never meets it half filled.
    PyTypeObject* type = detail::annotated_function_type();
    PyObject* made = PyType_GenericAlloc(type, 0);
    if (made == nullptr) throw py::error_already_set();
    auto* f = detail::as_annotated(made);
    f->vectorcall = &detail::annotated_vectorcall;
    f->function = py::reinterpret_borrow<py::object>(function).release().ptr();
    f->name = short_name.release().ptr();
    f->qualname = qualname.release().ptr();
    f->module = module.release().ptr();
    f->doc = doc.release().ptr();
    f->annotations = mapping.release().ptr();
    return py::reinterpret_steal<py::object>(made);
}

// The same for a function named `name` inside class `owner`.
inline py::object annotated_function(py::handle function, py::handle owner, const char* name,
                                     const annotations& notes) {
    py::str qualname(py::str("{}.{}").format(owner.attr("__qualname__"), name));
    return annotated_function(function, owner.attr("__module__"), std::move(qualname), name, notes);
}

}  // namespace zelvane::objmod

// Lets an `annotations` value ride along with the other extras of
// cpp_function; class_builder reads it, pybind11 ignores it. Relies on:
// detail::process_attribute being how cpp_function takes its extras (one of
// the pybind11 internals pinned in pyproject.toml; see binding_internals.hpp).
namespace pybind11::detail {
template <>
struct process_attribute<zelvane::objmod::annotations>
    : process_attribute_default<zelvane::objmod::annotations> {};
}  // namespace pybind11::detail
