#pragma once

// The qubit-list conversion and the checks a gate record makes of its converted qubit lists, shared by
// the record itself and by code that encodes the same fields without making
// the record (which must refuse exactly what the record refuses). Each
// failure raises the record's ValueError; run them in the order of the
// functions below.

#include <pybind11/pybind11.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace zelvane::gate_rules {

namespace py = pybind11;

// The record's qubit-list conversion where it runs no Python code: None gives
// (), an exact int (int,), an exact list or tuple of exact ints a tuple of
// them (an exact tuple is returned itself). A new reference, or null with no
// error set for every other value, which needs the full conversion.
inline PyObject* plain_qubit_tuple(PyObject* value) {
    if (value == Py_None) return PyTuple_New(0);
    if (PyLong_CheckExact(value)) return PyTuple_Pack(1, value);
    if (!PyTuple_CheckExact(value) && !PyList_CheckExact(value)) return nullptr;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(value);
    PyObject** items = PySequence_Fast_ITEMS(value);
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!PyLong_CheckExact(items[i])) return nullptr;
    }
    if (PyTuple_CheckExact(value)) {
        Py_INCREF(value);
        return value;
    }
    return PyList_AsTuple(value);
}

[[noreturn]] inline void value_error(const char* text) {
    PyErr_SetString(PyExc_ValueError, text);
    throw py::error_already_set();
}

// Identifiers whose gates may have no target qubit.
inline bool may_lack_targets(std::optional<std::string_view> id) {
    if (!id) return false;
    for (std::string_view allowed : {"gp", "gphase", "global_phase", "barrier", "measure"}) {
        if (*id == allowed) return true;
    }
    return false;
}

inline void check_target_count(Py_ssize_t num_targets, std::optional<std::string_view> id) {
    if (num_targets == 0 && !may_lack_targets(id)) value_error("QuantumGate must have at least one target qubit.");
}

// Targets followed by controls (tuples of ints) must hold no index twice.
inline void check_distinct_qubits(PyObject* targets, PyObject* controls) {
    const Py_ssize_t nt = PyTuple_GET_SIZE(targets), n = nt + PyTuple_GET_SIZE(controls);
    if (n < 2) return;
    auto item = [&](Py_ssize_t i) { return i < nt ? PyTuple_GET_ITEM(targets, i) : PyTuple_GET_ITEM(controls, i - nt); };
    if (n == 2) {
        const int same = PyObject_RichCompareBool(item(0), item(1), Py_EQ);
        if (same < 0) throw py::error_already_set();
        if (same) value_error("Targets and controls must not overlap.");
        return;
    }
    std::vector<long long> values;
    values.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(item(i), &overflow);
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow != 0) {
            // Indices beyond 64 bits are legal values; let Python compare them.
            PyObject* all = PySequence_Concat(targets, controls);
            if (all == nullptr) throw py::error_already_set();
            PyObject* distinct = PySet_New(all);
            Py_DECREF(all);
            if (distinct == nullptr) throw py::error_already_set();
            const Py_ssize_t size = PySet_GET_SIZE(distinct);
            Py_DECREF(distinct);
            if (size != n) value_error("Targets and controls must not overlap.");
            return;
        }
        values.push_back(v);
    }
    std::sort(values.begin(), values.end());
    if (std::adjacent_find(values.begin(), values.end()) != values.end()) {
        value_error("Targets and controls must not overlap.");
    }
}

// A plain int equal to `want` (no overflow, no error for large values).
inline bool int_equals(PyObject* value, long want) {
    int overflow = 0;
    const long v = PyLong_AsLongAndOverflow(value, &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return overflow == 0 && v == want;
}

// One value 0 or 1 per control (a tuple of ints); whether all are 1.
inline bool check_control_state(PyObject* control_state, Py_ssize_t num_controls) {
    if (PyTuple_GET_SIZE(control_state) != num_controls) {
        value_error("control_state length must equal number of control qubits.");
    }
    bool all_ones = true;
    for (Py_ssize_t i = 0; i < num_controls; ++i) {
        PyObject* v = PyTuple_GET_ITEM(control_state, i);
        const bool one = int_equals(v, 1);
        if (!one && !int_equals(v, 0)) value_error("control_state must contain only 0 or 1.");
        all_ones = all_ones && one;
    }
    return all_ones;
}

}  // namespace zelvane::gate_rules
