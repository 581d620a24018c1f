#pragma once

// What every kernel module asks of a caller's state array before its kernels
// read raw amplitudes from it. Each module keeps its own messages and check
// order; only the tests themselves live here.
//
// The rule every entry that reads raw amplitudes follows: Python code run by
// any step of the entry (an argument converted through __complex__ or
// __array__, an attribute read, a callback, or merely an allocation, which may
// start a collection and with it __del__ methods) can retype, reshape,
// reallocate or freeze the caller's array. So an entry runs its state checks
// again after the last step that can run Python code, and takes the data
// pointer only after that.

#include <pybind11/numpy.h>

#include <complex>
#include <utility>

#include "binding_internals.hpp"

namespace zelvane {

enum class ComplexPrecision { other, single, double_ };

// Only NumPy's own complex64 and complex128 descriptors count: a byte-swapped
// complex dtype compares equal in some respects but is not the native layout
// the kernels read. For built-in types NumPy hands out one shared descriptor,
// so identity is the test.
inline ComplexPrecision complex_precision(const pybind11::array& array) {
    const PyObject* descr = binding::array_descriptor(array);
    if (descr == pybind11::dtype::of<std::complex<float>>().ptr()) return ComplexPrecision::single;
    if (descr == pybind11::dtype::of<std::complex<double>>().ptr()) return ComplexPrecision::double_;
    return ComplexPrecision::other;
}

template <class T>
constexpr ComplexPrecision precision_of() {
    return sizeof(T) == sizeof(float) ? ComplexPrecision::single : ComplexPrecision::double_;
}

// pybind11 has writeable() of its own but no test of these two.
inline bool is_c_contiguous(const pybind11::array& array) {
    return (array.flags() & binding::c_contiguous_flag) != 0;
}

inline bool is_aligned(const pybind11::array& array) {
    return (array.flags() & binding::aligned_flag) != 0;
}

// Runs steps that may run Python code, then the entry's state checks, and
// returns what the steps produced: the rule above, in one place.
template <class Steps, class Check>
auto then_recheck_state(Steps&& steps, Check&& check) {
    auto produced = std::forward<Steps>(steps)();
    std::forward<Check>(check)();
    return produced;
}

}  // namespace zelvane
