#pragma once

// What every kernel module asks of a caller's state array before its kernels
// read raw amplitudes from it. Each module keeps its own messages and check
// order; only the tests themselves live here.

#include <pybind11/numpy.h>

#include <complex>

namespace zelvane {

enum class ComplexPrecision { other, single, double_ };

// Only NumPy's own complex64 and complex128 descriptors count: a byte-swapped
// complex dtype compares equal in some respects but is not the native layout
// the kernels read. For built-in types NumPy hands out one shared descriptor,
// so identity is the test.
inline ComplexPrecision complex_precision(const pybind11::array& array) {
    const auto* descr = reinterpret_cast<const PyObject*>(pybind11::detail::array_proxy(array.ptr())->descr);
    if (descr == pybind11::dtype::of<std::complex<float>>().ptr()) return ComplexPrecision::single;
    if (descr == pybind11::dtype::of<std::complex<double>>().ptr()) return ComplexPrecision::double_;
    return ComplexPrecision::other;
}

// pybind11 has writeable() of its own but no test of these two.
inline bool is_c_contiguous(const pybind11::array& array) {
    return (array.flags() & pybind11::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_) != 0;
}

inline bool is_aligned(const pybind11::array& array) {
    return (array.flags() & pybind11::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0;
}

}  // namespace zelvane
