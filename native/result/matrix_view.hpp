#pragma once

// A read-only view of a caller's density matrix for the C++ sums: where the
// elements are and in which precision. Only arrays whose layout the sums can
// read in place get a view; every other object goes through NumPy itself.

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>

namespace result {

namespace py = pybind11;

struct matrix_view {
    const char* data = nullptr;
    std::ptrdiff_t row_stride = 0;  // bytes; may be negative
    std::ptrdiff_t col_stride = 0;
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    bool single = false;  // complex64 elements, else complex128

    const char* at(std::int64_t r, std::int64_t c) const { return data + r * row_stride + c * col_stride; }
};

// A view of `obj` when it is exactly a NumPy ndarray with two dimensions,
// NumPy's native complex64 or complex128 elements and aligned storage; false
// otherwise (the caller then works through NumPy).
bool view_matrix(py::handle obj, matrix_view& out);

}  // namespace result
