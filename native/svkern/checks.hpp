#pragma once

// Argument checks of the state-vector gate functions. Each raises
// std::runtime_error with a fixed message at the first violation and touches
// no amplitude; the kernels that run afterwards check nothing.

#include <pybind11/numpy.h>

#include <vector>

#include "state_array.hpp"

namespace svkern {

using IndexList = std::vector<long>;

// The checks every gate function opens with: state shape, flags and
// alignment, n and the state's length, and equal lengths of the two control
// lists.
void check_state_args(long n, const pybind11::array& state, const IndexList& control_indices,
                      const IndexList& control_sequence);

// State checks, then the target and each control in list order.
void check_little_args(long n, const pybind11::array& state, const IndexList& control_indices,
                       const IndexList& control_sequence, long target);

// Two distinct targets and distinct controls (before anything looks at the
// state), then check_little_args with each target.
void check_swap_little_args(long n, const pybind11::array& state, const IndexList& control_indices,
                            const IndexList& control_sequence, const IndexList& target_indices);

// State checks, then target count, matrix shape, targets and controls.
void check_unitary_little_args(long n, const pybind11::array& state, const IndexList& control_indices,
                               const IndexList& control_sequence, const IndexList& target_indices,
                               const pybind11::array& matrix);

// Single or double: any dtype but NumPy's own complex64 and complex128 is
// refused here.
zelvane::ComplexPrecision state_precision(const pybind11::array& state);

// Calls fn(float{}) or fn(double{}) according to the state's dtype.
template <class Fn>
decltype(auto) with_state_precision(const pybind11::array& state, Fn&& fn) {
    if (state_precision(state) == zelvane::ComplexPrecision::single) return fn(float{});
    return fn(double{});
}

}  // namespace svkern
