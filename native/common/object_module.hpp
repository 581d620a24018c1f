#pragma once

// Start-up of an object module: multi-phase initialisation that runs the
// module body once per process.
//
//   ZELVANE_OBJECT_MODULE(gatecore, m) {
//       m.doc() = "...";
//       ... build classes with class_builder.hpp, set module globals ...
//   }
//
// The classes an object module builds are process-wide C++ state (cached
// names, signatures, module globals read at call time), so the module
// refuses what would duplicate or share them unsoundly:
//   - a second execution of the module body in the same process (for
//     example importlib creating and executing a fresh module object from
//     the same spec) raises RuntimeError
//     "Module '<name>' has already been imported. Re-initialisation is not supported.";
//   - an import from any interpreter but the main one fails with ImportError
//     before pybind11 touches that interpreter (admit_interpreter below).
// A body that fails (a missing dependency, say) leaves the module
// uninitialised, so a later import may try again; its error propagates
// unchanged.
//
// The interpreter's version: ZELVANE_OBJECT_MODULE refuses an interpreter
// whose major.minor differs from the one the module was compiled for
// (pybind11's ImportError); ZELVANE_OBJECT_MODULE_VERSION_WARNING only warns
// with a RuntimeWarning
//   "compile time Python version 3.11 of module 'gatechain' does not match runtime version 3.12"
// and goes on loading (the import fails only if warnings are made errors).

#include <pybind11/pybind11.h>

#include <cstdio>

#include "binding_internals.hpp"
#include "fork_state.hpp"

namespace zelvane::objmod {

namespace py = pybind11;

struct module_state {
    bool initialised = false;
};

// Every module of the package, object modules and the kernel modules alike,
// runs in the main interpreter only. pybind11's start-up takes the
// interpreter lock through PyGILState_Ensure, which on 3.11 deadlocks in a
// sub-interpreter (also when the sub-interpreter is the first to import), so
// this must come before anything touches pybind11. False, with ImportError
// set, for any other interpreter.
inline bool admit_interpreter(const char* name) {
    if (PyInterpreterState_Get() == PyInterpreterState_Main()) return true;
    PyErr_Format(PyExc_ImportError,
                 "Module '%s' cannot be imported into more than one interpreter per process.", name);
    return false;
}

// Warns when the running interpreter's major.minor is not `compiled`;
// false (with the warning raised as an error) when warnings are errors.
inline bool warn_version_mismatch(const char* name, int compiled_major, int compiled_minor, int runtime_major,
                                  int runtime_minor) {
    if (runtime_major == compiled_major && runtime_minor == compiled_minor) return true;
    return PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                            "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                            compiled_major, compiled_minor, name, "does not match", runtime_major,
                            runtime_minor) == 0;
}

inline bool warn_version_mismatch(const char* name) {
    int major = 0;
    int minor = 0;
    // Py_GetVersion() starts "3.11.7 (main, ..."; reading it (rather than
    // Py_Version) works on every interpreter the module might be loaded into.
    if (std::sscanf(Py_GetVersion(), "%d.%d", &major, &minor) != 2) major = minor = -1;
    return warn_version_mismatch(name, PY_MAJOR_VERSION, PY_MINOR_VERSION, major, minor);
}

inline PyObject* create_module(PyObject* spec) {
    PyObject* name = PyObject_GetAttrString(spec, "name");
    if (name == nullptr) return nullptr;
    py::object owned = py::reinterpret_steal<py::object>(name);
    if (name == Py_None) {
        PyErr_SetString(PyExc_ImportError, "module spec is missing a name");
        return nullptr;
    }
    return PyModule_NewObject(name);
}

inline int exec_module(PyObject* module, module_state& state, const char* name, void (*body)(py::module_&)) {
    if (state.initialised) {
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.", name);
        return -1;
    }
    try {
        binding::ensure_internals();
        auto m = py::reinterpret_borrow<py::module_>(module);
        body(m);
        state.initialised = true;
        return 0;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (...) {
        binding::translate_current_exception();
    }
    return -1;
}

}  // namespace zelvane::objmod

#define ZELVANE_OBJECT_MODULE(name, variable) \
    ZELVANE_OBJECT_MODULE_WITH_CHECK(name, variable, PYBIND11_CHECK_PYTHON_VERSION)

#define ZELVANE_OBJECT_MODULE_VERSION_WARNING(name, variable) \
    ZELVANE_OBJECT_MODULE_WITH_CHECK(                         \
        name, variable, if (!::zelvane::objmod::warn_version_mismatch(#name)) return nullptr;)

// `version_check` runs first in PyInit_<name>; it returns nullptr (with an
// error set) to refuse the interpreter.
#define ZELVANE_OBJECT_MODULE_WITH_CHECK(name, variable, version_check)                                    \
    static void zelvane_objmod_body_##name(::pybind11::module_&);                                           \
    static ::zelvane::objmod::module_state zelvane_objmod_state_##name;                                     \
    static PyObject* zelvane_objmod_create_##name(PyObject* spec, PyModuleDef*) {                           \
        return ::zelvane::objmod::create_module(spec);                                                      \
    }                                                                                                       \
    static int zelvane_objmod_exec_##name(PyObject* module) {                                               \
        return ::zelvane::objmod::exec_module(module, zelvane_objmod_state_##name, #name,                   \
                                              &zelvane_objmod_body_##name);                                 \
    }                                                                                                       \
    extern "C" PYBIND11_EXPORT PyObject* PyInit_##name() {                                                  \
        version_check                                                                                       \
        if (!::zelvane::objmod::admit_interpreter(#name)) return nullptr;                                   \
        try {                                                                                               \
            ::zelvane::binding::ensure_internals();                                                         \
        }                                                                                                   \
        PYBIND11_CATCH_INIT_EXCEPTIONS                                                                      \
        if (PyErr_Occurred()) return nullptr;                                                               \
        static PyModuleDef_Slot slots[] = {                                                                 \
            {Py_mod_create, reinterpret_cast<void*>(&zelvane_objmod_create_##name)},                        \
            {Py_mod_exec, reinterpret_cast<void*>(&zelvane_objmod_exec_##name)},                            \
            {0, nullptr}};                                                                                  \
        static PyModuleDef def = {PyModuleDef_HEAD_INIT, #name, nullptr, 0, nullptr, slots,                \
                                  nullptr, nullptr, nullptr};                                               \
        return PyModuleDef_Init(&def);                                                                      \
    }                                                                                                       \
    static void zelvane_objmod_body_##name(::pybind11::module_& variable)

// Start-up of a kernel module (svkern, dmkern): pybind11's own multi-phase
// start-up, behind the same interpreter check as the object modules, and the
// watch for fork() that the thread decisions ask (fork_state.hpp). Unlike an
// object module, the body may run again for a fresh module object.
//
//   ZELVANE_KERNEL_MODULE(svkern, m) { m.def(...); }
#define ZELVANE_KERNEL_MODULE(name, variable)                                                               \
    static int PYBIND11_CONCAT(pybind11_exec_, name)(PyObject*);                                            \
    extern "C" PYBIND11_EXPORT PyObject* PyInit_##name() {                                                  \
        PYBIND11_CHECK_PYTHON_VERSION                                                                       \
        if (!::zelvane::objmod::admit_interpreter(#name)) return nullptr;                                   \
        ::zelvane::watch_for_fork();                                                                        \
        try {                                                                                               \
            ::zelvane::binding::ensure_internals();                                                         \
            static auto slots = ::zelvane::binding::module_slots(&PYBIND11_CONCAT(pybind11_exec_, name));  \
            static PyModuleDef def = {PyModuleDef_HEAD_INIT, #name, nullptr, 0, nullptr, slots.data(),     \
                                      nullptr, nullptr, nullptr};                                           \
            return PyModuleDef_Init(&def);                                                                  \
        }                                                                                                   \
        PYBIND11_CATCH_INIT_EXCEPTIONS                                                                      \
        return nullptr;                                                                                     \
    }                                                                                                       \
    PYBIND11_MODULE_EXEC(name, variable)
