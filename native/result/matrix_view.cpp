/*
 * Accepts an array only when its elements can be read in place, then describes its memory by
 * address, shape and byte strides.
 */
#include "matrix_view.hpp"

#include "state_array.hpp"

namespace result {

bool view_matrix(py::handle obj, matrix_view& out) {
    if (!zelvane::binding::is_exact_ndarray(obj)) return false;
    auto array = py::reinterpret_borrow<py::array>(obj);
    if (array.ndim() != 2 || !zelvane::is_aligned(array)) return false;
    const zelvane::ComplexPrecision precision = zelvane::complex_precision(array);
    if (precision == zelvane::ComplexPrecision::other) return false;
    // The view only borrows this memory, so the caller must keep obj alive while using out.
    out.data = static_cast<const char*>(array.data());
    out.rows = array.shape(0);
    out.cols = array.shape(1);
    out.row_stride = array.strides(0);
    out.col_stride = array.strides(1);
    out.single = precision == zelvane::ComplexPrecision::single;
    return true;
}

}  // namespace result
