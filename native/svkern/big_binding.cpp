#include "big_binding.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>
#include <complex>
#include <stdexcept>
#include <utility>

#include "checks.hpp"
#include "kernels/big.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace svkern {
namespace {

// Anything that is not already a C-contiguous complex64 array is handed to
// NumPy for one (safe casts only), so the caller may get a new array back.
using State = py::array_t<std::complex<float>, py::array::c_style>;

// Runs `kernel(data, size)` on a validated state and returns the state.
template <class Kernel>
State run_on(State state, const Kernel& kernel) {
    const py::buffer_info view = state.request();
    kernel(static_cast<std::complex<float>*>(view.ptr), static_cast<long>(view.size));
    return state;
}

template <class Function, class... Rest>
void def_gate(py::module_& m, const char* name, Function&& function, Rest&&... rest) {
    m.def(name, std::forward<Function>(function), "n"_a, "state"_a, "control_indices"_a,
          "control_sequence"_a, std::forward<Rest>(rest)...);
}

// One binding for every one-target gate; `extra` is the gate's angle or angles.
template <auto Kernel, class... Extra>
State one_target(long n, State state, const IndexList& controls, const IndexList& values, long target,
                 Extra... extra, bool runopenmp) {
    check_little_args(n, state, controls, values, target);
    return run_on(std::move(state), [&](std::complex<float>* data, long size) {
        Kernel(n, data, size, controls.data(), values.data(), static_cast<long>(controls.size()),
               target, extra..., runopenmp);
    });
}

// `u` takes its three angles as one argument that must hold exactly three
// numbers; any other count fails to convert.
void u_angles(long n, std::complex<float>* state, long size, const long* controls,
              const long* values, long num_controls, long target,
              const std::array<float, 3>& parameter, bool runopenmp) {
    quantumgate::u(n, state, size, controls, values, num_controls, target, parameter.data(), 3,
                   runopenmp);
}

template <auto Kernel>
State two_targets(long n, State state, const IndexList& controls, const IndexList& values,
                  const IndexList& targets, bool runopenmp) {
    check_swap_little_args(n, state, controls, values, targets);
    return run_on(std::move(state), [&](std::complex<float>* data, long size) {
        Kernel(n, data, size, controls.data(), values.data(), static_cast<long>(controls.size()),
               targets.data(), runopenmp);
    });
}

}  // namespace

// `runopenmp` of `test` has no default.
void bind_test(py::module_& m) {
    def_gate(m, "test", &two_targets<quantumgate::test>, "target_indices"_a, "runopenmp"_a);
}

void bind_big_endian(py::module_& m) {
    const auto def_plain = [&m](const char* name, auto function) {
        def_gate(m, name, function, "target_index"_a, "runopenmp"_a = true);
    };
    const auto def_angle = [&m](const char* name, auto function) {
        def_gate(m, name, function, "target_index"_a, "parameter"_a, "runopenmp"_a = true);
    };
    def_plain("h", &one_target<quantumgate::h>);
    def_plain("x", &one_target<quantumgate::x>);
    def_plain("y", &one_target<quantumgate::y>);
    def_plain("s", &one_target<quantumgate::s>);
    def_plain("sdag", &one_target<quantumgate::sdag>);
    def_plain("z", &one_target<quantumgate::z>);
    def_angle("phase", &one_target<quantumgate::phase, float>);
    def_angle("rx", &one_target<quantumgate::rx, float>);
    def_angle("ry", &one_target<quantumgate::ry, float>);
    def_angle("rz", &one_target<quantumgate::rz, float>);
    def_angle("u", &one_target<u_angles, const std::array<float, 3>&>);
    def_gate(m, "swap", &two_targets<quantumgate::swap>, "target_indices"_a, "runopenmp"_a = true);
}

}  // namespace svkern
