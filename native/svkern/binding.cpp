/*
 * Builds the extension module: the shared thread-pool record is set up first, then the packed,
 * little-endian, `test` and big-endian gates are registered, with two small OpenMP queries in
 * between.
 */
#include <omp.h>
#include <pybind11/pybind11.h>

#include "big_binding.hpp"
#include "object_module.hpp"
#include "shared_team_state.hpp"
#include "little_binding.hpp"
#include "packed/bind_packed.hpp"

namespace py = pybind11;

ZELVANE_KERNEL_MODULE(svkern, m) {
    m.doc() = py::none();
    // one record of the runtime's thread pool for every kernel module
    zelvane::share_team_state();
    svkern::bind_gate_sequence_packed(m);
    svkern::bind_little_endian(m);
    svkern::bind_test(m);
    m.def("openmp_enabled", []() { return true; });
    m.def("max_threads", []() { return static_cast<long>(omp_get_max_threads()); });
    svkern::bind_big_endian(m);
}
