#pragma once

// The CPython internals the attribute readers rely on, one helper each. They
// are not part of the stable C API: a new interpreter release is checked here
// and nowhere else (the modules are built for 3.11 only).

#include <Python.h>

namespace zelvane::objmod {

// What type(obj).name resolves to through the class and its bases (the MRO),
// borrowed; null when nothing is found (no error is set). Relies on:
// _PyType_Lookup, the interpreter's own cached MRO look-up, which also gives
// the class a version tag when it can have one.
inline PyObject* lookup_in_mro(PyTypeObject* type, PyObject* name) { return _PyType_Lookup(type, name); }

// A tag that changes whenever the class or one of its bases changes; 0 when
// the class has no valid tag (then nothing about it may be remembered).
// Relies on: tp_version_tag with Py_TPFLAGS_VALID_VERSION_TAG, which the
// interpreter clears on every change to the class or its bases.
inline unsigned int version_tag(PyTypeObject* type) {
    return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
}

// Whether attribute reads of the class go through the standard lookup only: a
// class that defines __getattribute__ or __getattr__ (or a C type with its
// own tp_getattro) must be read through getattr itself. Relies on: the
// interpreter installing a different tp_getattro for such classes.
inline bool uses_generic_getattr(PyTypeObject* type) { return type->tp_getattro == PyObject_GenericGetAttr; }

// Whether the object's own instance dictionary holds `key`: 1 or 0, or -1
// with an error set when a key comparison raised. Comparing keys runs their
// __eq__, which may replace the instance's dictionary: the one searched is
// held meanwhile. Relies on: _PyObject_GetDictPtr, the instance's dictionary
// slot (null, or holding null, where it has none).
inline int instance_dict_has(PyObject* obj, PyObject* key) {
    PyObject** slot = _PyObject_GetDictPtr(obj);
    if (slot == nullptr || *slot == nullptr) return 0;
    PyObject* dict = Py_NewRef(*slot);
    const int found = PyDict_Contains(dict, key);
    Py_DECREF(dict);
    return found;
}

}  // namespace zelvane::objmod
