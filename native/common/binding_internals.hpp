#pragma once

// Every use of pybind11's `detail` namespace by the modules, one helper each.
// `detail` is not a stable interface: it may change between minor releases,
// which is why pyproject.toml pins pybind11 to the minor versions the suite
// has passed with. Each helper says what it relies on, so a new pybind11
// release is checked here and nowhere else.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace zelvane::binding {

namespace py = pybind11;

// NumPy's array flag bits. Relies on: detail::npy_api carrying NumPy's own
// values of NPY_ARRAY_C_CONTIGUOUS, NPY_ARRAY_ALIGNED and NPY_ARRAY_FORCECAST
// (fixed by NumPy's ABI).
inline constexpr int c_contiguous_flag = py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_;
inline constexpr int aligned_flag = py::detail::npy_api::NPY_ARRAY_ALIGNED_;
inline constexpr int forcecast_flag = py::detail::npy_api::NPY_ARRAY_FORCECAST_;

// PyArray_FromAny(object, descr, 0, 0, requirements): NumPy's own
// conversion; descr (a new reference, or null for "as it is") is stolen. A
// new reference, or null with NumPy's error set. Relies on:
// detail::npy_api::get() holding NumPy's C API table.
inline PyObject* array_from_any(PyObject* object, PyObject* descr, int requirements) {
    return py::detail::npy_api::get().PyArray_FromAny_(object, descr, 0, 0, requirements, nullptr);
}

// Whether obj is an instance of exactly numpy.ndarray (no subclass). Relies
// on: detail::npy_api::get() holding NumPy's array type.
inline bool is_exact_ndarray(py::handle obj) {
    return Py_TYPE(obj.ptr()) == py::detail::npy_api::get().PyArray_Type_;
}

// The descriptor object of an array, borrowed. Relies on: detail::array_proxy
// mirroring the layout of NumPy's PyArrayObject (fixed by NumPy's ABI).
inline PyObject* array_descriptor(const py::array& array) {
    return reinterpret_cast<PyObject*>(py::detail::array_proxy(array.ptr())->descr);
}

// The holder of a bound instance whose holder has been constructed; null for
// an instance that is not fully made. Relies on: detail::instance being the
// layout of every pybind11 instance, get_value_and_holder(nullptr, false)
// returning the first (only) bound base, and an instance's memory being zero
// until allocate_layout() has run. That step allocates Python objects (the
// first instance of a new Python subclass fills a type cache), so a
// collection may traverse an instance whose layout does not exist yet: it
// still reads as "not simple" with no value-and-holder table.
template <class Holder>
Holder* constructed_holder(PyObject* self) {
    auto* inst = reinterpret_cast<py::detail::instance*>(self);
    if (!inst->simple_layout && inst->nonsimple.values_and_holders == nullptr) return nullptr;
    auto holder = inst->get_value_and_holder(nullptr, false);
    if (holder.inst == nullptr || !holder.holder_constructed()) return nullptr;
    return &holder.template holder<Holder>();
}

// Creates pybind11's per-interpreter state if it does not exist yet. Relies
// on: detail::ensure_internals() being safe to call repeatedly. Call it only
// in the main interpreter (object_module.hpp refuses the others first).
inline void ensure_internals() { py::detail::ensure_internals(); }

// The module slots pybind11 gives a module of its own (cached creation, then
// exec). Relies on: detail::init_slots(exec) building what PYBIND11_MODULE
// builds, with no options (the modules keep the interpreter lock and declare
// no support for other interpreters).
inline auto module_slots(int (*exec)(PyObject*)) { return py::detail::init_slots(exec); }

// Turns the C++ exception being handled into a set Python error, as a bound
// function would. Relies on: detail::try_translate_exceptions() running the
// registered translators and setting an error for any exception.
inline void translate_current_exception() { py::detail::try_translate_exceptions(); }

}  // namespace zelvane::binding
