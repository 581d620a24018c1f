/*
 * Sends each parsed record, by its kind, to the unitary or the Kraus kernel, which updates the one
 * shared state buffer in place, so each operation acts on the result of those before it.
 */
#include "density_operations.hpp"

#include <stdexcept>

#include "density_kraus.hpp"
#include "density_unitary.hpp"

namespace zelvane::density {

template <typename T>
void run_density_operations(std::complex<T>* state, std::int64_t dim, std::int64_t num_qubits,
                            const std::vector<DensityOperation>& operations) {
    for (const DensityOperation& operation : operations) {
        if (operation.kind == kUnitaryKind) {
            apply_unitary_operation<T>(state, dim, num_qubits, operation);
        } else if (operation.kind == kKrausKind) {
            apply_kraus_operation<T>(state, dim, num_qubits, operation);
        } else {
            // The parser sets only kinds 0 and 1, so this catches records filled in some other
            // way.
            throw std::runtime_error("unsupported density operation kind");
        }
    }
}

// The template body is visible only in this source file, so callers link against these two
// instantiations; another T would compile from the header but fail to link.
template void run_density_operations<float>(std::complex<float>*, std::int64_t, std::int64_t,
                                            const std::vector<DensityOperation>&);
template void run_density_operations<double>(std::complex<double>*, std::int64_t, std::int64_t,
                                             const std::vector<DensityOperation>&);

}  // namespace zelvane::density
