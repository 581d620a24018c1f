#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <complex>
#include <cstdint>
#include <stdexcept>

#include "density_operations.hpp"
#include "density_parser.hpp"
#include "object_module.hpp"
#include "shared_team_state.hpp"
#include "state_array.hpp"

namespace py = pybind11;

namespace {

// Checked before the parse and again after it: attribute reads during the
// parse run Python code, which may reshape the array or make it read-only.
void check_state_layout(const py::array& state, std::int64_t dim) {
    if (state.ndim() != 2 || state.shape(0) != dim || state.shape(1) != dim) {
        throw std::runtime_error("state shape must be (2**n, 2**n)");
    }
    if (!zelvane::is_c_contiguous(state)) throw std::runtime_error("state must be C-contiguous");
    if (!state.writeable()) throw std::runtime_error("state must be writable");
    if (!zelvane::is_aligned(state)) throw std::runtime_error("state must be aligned");
}

template <typename T>
void run_without_lock(const py::buffer_info& buffer, std::int64_t dim, std::int64_t num_qubits,
                      const std::vector<zelvane::density::DensityOperation>& records) {
    auto* data = static_cast<std::complex<T>*>(buffer.ptr);
    py::gil_scoped_release release;
    zelvane::density::run_density_operations<T>(data, dim, num_qubits, records);
}

void run_binding(const py::array& state, std::int64_t num_qubits, const py::iterable& operations) {
    if (num_qubits < 0 || num_qubits > 30) throw std::runtime_error("num_qubits must be in range [0, 30]");
    const std::int64_t dim = std::int64_t{1} << num_qubits;
    const auto check = [&] { check_state_layout(state, dim); };
    check();
    const std::vector<zelvane::density::DensityOperation> records = zelvane::then_recheck_state(
        [&] { return zelvane::density::parse_density_operations(operations); }, check);
    const zelvane::ComplexPrecision precision = zelvane::complex_precision(state);
    if (precision == zelvane::ComplexPrecision::other) {
        throw std::runtime_error("unsupported state dtype: expected complex64 or complex128");
    }
    // Requested writable only now, so the pointer belongs to the array as it
    // is after the parse; the buffer is held until the run has ended.
    const py::buffer_info buffer = state.request(true);
    if (precision == zelvane::ComplexPrecision::single) {
        run_without_lock<float>(buffer, dim, num_qubits, records);
    } else {
        run_without_lock<double>(buffer, dim, num_qubits, records);
    }
}

}  // namespace

ZELVANE_KERNEL_MODULE(dmkern, m) {
    m.doc() = "CPU dense density-matrix kernels";
    // one record of the runtime's thread pool for every kernel module
    zelvane::share_team_state();
    m.def("run_density_operations", &run_binding, py::arg("state"), py::arg("num_qubits"), py::arg("operations"));
}
