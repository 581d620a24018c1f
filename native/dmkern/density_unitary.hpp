#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "density_operation.hpp"

namespace zelvane::density {

// rho <- C rho C^dagger for one gate record (kind 0), C being the gate's
// matrix extended by its controls. Checks the record completely before its
// first write; throws std::runtime_error with the user-facing message.
template <typename T>
void apply_unitary_operation(std::complex<T>* state, std::int64_t dim, std::int64_t num_qubits,
                             const DensityOperation& operation);

// The stored matrix converted to T (after a finiteness test in double), or
// the named gate's matrix.
template <typename T>
std::vector<std::complex<T>> resolve_matrix(const DensityOperation& operation);

}  // namespace zelvane::density
