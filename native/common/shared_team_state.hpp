#pragma once

// Every kernel module sizes its teams with what it knows of the runtime's
// pool of threads (thread_team.hpp), and that pool is one for the whole
// process: a look made by one module right after another module's region
// must count that region's waiting threads as ours, not as other programs'.
// So the first kernel module to start leaves its team record on
// zelvane._openmp (a capsule, never freed: extension modules stay loaded),
// and every later one uses that record instead of its own.
//
// Called once per module at start-up, with the GIL held. Where the package's
// Python side can't be imported the module keeps its own record.

#include <Python.h>

#include "thread_team.hpp"

namespace zelvane {

inline void share_team_state() {
    using machine_load_detail::team_record;
    static constexpr const char* kName = "zelvane._openmp.team_record";
    PyObject* home = PyImport_ImportModule("zelvane._openmp");
    if (home == nullptr) {
        PyErr_Clear();
        return;
    }
    PyObject* held = PyObject_GetAttrString(home, "_team_record");
    if (held != nullptr && PyCapsule_IsValid(held, kName)) {
        machine_load_detail::shared_record.store(static_cast<team_record*>(PyCapsule_GetPointer(held, kName)),
                                                 std::memory_order_relaxed);
    } else {
        PyErr_Clear();
        PyObject* capsule = PyCapsule_New(new team_record, kName, nullptr);
        if (capsule == nullptr || PyObject_SetAttrString(home, "_team_record", capsule) != 0) {
            PyErr_Clear();
        } else {
            machine_load_detail::shared_record.store(
                static_cast<team_record*>(PyCapsule_GetPointer(capsule, kName)), std::memory_order_relaxed);
        }
        Py_XDECREF(capsule);
    }
    Py_XDECREF(held);
    Py_DECREF(home);
}

}  // namespace zelvane
