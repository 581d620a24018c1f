#pragma once

#include <complex>
#include <cstdint>

#include "density_operation.hpp"

namespace zelvane::density {

// Applies diagonal (p, rz, s, t, z, s_dag, t_dag, -z, controlled gp) and
// permutation (x, swap) gates in place without building a matrix. Returns
// false, with nothing changed, when the general path must handle the record.
template <typename T>
bool try_apply_special_gate(std::complex<T>* state, std::int64_t dim, const DensityOperation& operation);

// rho <- D rho D^dagger for D = diag(d0, d1) on the record's first target,
// extended by its controls.
template <typename T>
void apply_diagonal(std::complex<T>* state, std::int64_t dim, const DensityOperation& operation,
                    std::complex<T> d0, std::complex<T> d1);

}  // namespace zelvane::density
