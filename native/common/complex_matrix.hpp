#pragma once

// A caller's matrix as the kernels read it: C-contiguous, aligned complex<T>
// entries. NumPy converts (forced casts: real and integer entries become
// complex, complex128 is rounded for T = float) and copies only when the given
// array is not already like that; a misaligned array (a view at an odd byte
// offset) is copied too, since reading it through std::complex<T>* would be
// undefined. NumPy's own errors reach the caller unchanged.

#include <pybind11/numpy.h>

#include <complex>

#include "binding_internals.hpp"

namespace zelvane {

template <class T>
using complex_matrix =
    pybind11::array_t<std::complex<T>, pybind11::array::c_style | pybind11::array::forcecast | binding::aligned_flag>;

}  // namespace zelvane
