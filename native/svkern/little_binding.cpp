/*
 * Binds the little-endian gate kernels to Python as functions that change a state vector in place
 * and return the same array. A call goes through one path: the arguments are checked,
 * with_state_precision turns the array's dtype into a type tag, and a generic lambda opens the
 * amplitudes as complex numbers of that type and runs the matching kernel. Two templates produce
 * the functions for gates with one target, with or without an angle; the gates that take lists of
 * parameters or targets, or a matrix, have written-out functions. The checks have to come before
 * the buffer is opened, because the kernels get bare pointers and counts.
 */
#include "little_binding.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <complex>
#include <stdexcept>
#include <vector>

#include "checks.hpp"
#include "complex_matrix.hpp"
#include "kernels/little.hpp"

namespace py = pybind11;

namespace svkern {

namespace {

// The state's amplitudes, taken after every check has passed.
template <typename T>
struct StateBuffer {
    // Holds the exported buffer open until this object is destroyed, so it is kept as a local for
    // the whole kernel call.
    py::buffer_info info;
    explicit StateBuffer(const py::array& state) : info(state.request()) {}
    // The cast checks nothing: T has to be the type that with_state_precision chose for this same
    // array, or the amplitudes would be read with the wrong element size.
    std::complex<T>* data() const { return static_cast<std::complex<T>*>(info.ptr); }
    long size() const { return static_cast<long>(info.size); }
};

// Kernel dispatchers are function templates; these wrap one as a callable that
// takes the precision as a tag.
#define SVKERN_KERNEL(gate)                                              \
    [](auto tag, auto&&... args) {                                       \
        quantumgate::gate##_little<decltype(tag)>(args...);              \
    }

// Registers a gate that needs only a target. The kernel is captured by value, so the registered
// function owns its copy after this call returns, while the generic lambda inside lets one
// registration serve each precision.
template <class Kernel>
void def_plain(py::module_& m, const char* name, Kernel kernel) {
    m.def(
        name,
        [kernel](long n, const py::array& state, const IndexList& control_indices,
                 const IndexList& control_sequence, long target_index, bool runopenmp) {
            // Runs before the buffer is requested, so a refused call leaves the amplitudes
            // unchanged.
            check_little_args(n, state, control_indices, control_sequence, target_index);
            // Only the tag's type matters, not its value: decltype(tag) is the real type behind
            // the complex amplitudes, float or double.
            with_state_precision(state, [&](auto tag) {
                StateBuffer<decltype(tag)> buffer(state);
                // The control count comes from control_indices alone and applies to both control
                // arrays, which the kernel reads in parallel.
                kernel(tag, n, buffer.data(), buffer.size(), control_indices.data(),
                       control_sequence.data(), static_cast<long>(control_indices.size()), target_index,
                       runopenmp);
            });
            // Hands back a new reference to the caller's own array, not a copy, so the argument
            // and the result show the same changed amplitudes.
            return state;
        },
        py::arg("n"), py::arg("state").noconvert(), py::arg("control_indices"),
        py::arg("control_sequence"), py::arg("target_index"), py::arg("runopenmp") = true);
}

// The angle is rounded to the state's precision before the kernel sees it.
template <class Kernel>
void def_angle(py::module_& m, const char* name, Kernel kernel) {
    m.def(
        name,
        [kernel](long n, const py::array& state, const IndexList& control_indices,
                 const IndexList& control_sequence, long target_index, double parameter, bool runopenmp) {
            check_little_args(n, state, control_indices, control_sequence, target_index);
            with_state_precision(state, [&](auto tag) {
                using T = decltype(tag);
                StateBuffer<T> buffer(state);
                // The angle sits between the target and the OpenMP flag, the one difference from
                // the call in def_plain.
                kernel(tag, n, buffer.data(), buffer.size(), control_indices.data(),
                       control_sequence.data(), static_cast<long>(control_indices.size()), target_index,
                       static_cast<T>(parameter), runopenmp);
            });
            return state;
        },
        py::arg("n"), py::arg("state").noconvert(), py::arg("control_indices"),
        py::arg("control_sequence"), py::arg("target_index"), py::arg("parameter"),
        py::arg("runopenmp") = true);
}

// Same path as the angle gates, but with three angles in a vector. Their number is checked here
// because the vector's type does not fix it.
py::array u_little_binding(long n, const py::array& state, const IndexList& control_indices,
                           const IndexList& control_sequence, long target_index,
                           const std::vector<double>& parameters, bool runopenmp) {
    check_little_args(n, state, control_indices, control_sequence, target_index);
    with_state_precision(state, [&](auto tag) {
        using T = decltype(tag);
        // Tested before the three elements are read and before the kernel starts, so a list of two
        // or four angles fails with the state unchanged.
        if (parameters.size() != 3) throw std::runtime_error("u_little parameter must have size 3");
        // Each angle is rounded to the state's precision: 0.1 becomes the nearest float for a
        // complex64 state and stays the same double for complex128.
        const T angles[3] = {static_cast<T>(parameters[0]), static_cast<T>(parameters[1]),
                             static_cast<T>(parameters[2])};
        StateBuffer<T> buffer(state);
        quantumgate::u_little<T>(n, buffer.data(), buffer.size(), control_indices.data(),
                                 control_sequence.data(), static_cast<long>(control_indices.size()),
                                 target_index, angles, 3, runopenmp);
    });
    return state;
}

// Takes a list of targets where the one-target gates take a single index, and so has its own
// check.
py::array swap_little_binding(long n, const py::array& state, const IndexList& control_indices,
                              const IndexList& control_sequence, const IndexList& target_indices,
                              bool runopenmp) {
    check_swap_little_args(n, state, control_indices, control_sequence, target_indices);
    with_state_precision(state, [&](auto tag) {
        using T = decltype(tag);
        StateBuffer<T> buffer(state);
        // The targets go in as a pointer with no count beside it, so their number must be settled
        // by the check above.
        quantumgate::swap_little<T>(n, buffer.data(), buffer.size(), control_indices.data(),
                                    control_sequence.data(), static_cast<long>(control_indices.size()),
                                    target_indices.data(), runopenmp);
    });
    return state;
}

// Applies a matrix given by the caller to one or more targets. The matrix has to be converted
// first, and that can run Python code, so the state is examined on both sides of the conversion
// and its buffer is opened only afterwards.
py::array unitary_little_binding(long n, const py::array& state, const IndexList& control_indices,
                                 const IndexList& control_sequence, const IndexList& target_indices,
                                 const py::array& matrix, bool runopenmp) {
    // Kept as a callable because it is needed twice: directly below, and again from
    // then_recheck_state after the conversion.
    const auto check = [&] {
        check_unitary_little_args(n, state, control_indices, control_sequence, target_indices, matrix);
    };
    check();
    with_state_precision(state, [&](auto tag) {
        using T = decltype(tag);
        // Converting an object matrix runs each entry's __complex__, and any
        // allocation may run a collection: the state is checked again after
        // it and must still be in the precision the matrix was made for.
        const zelvane::complex_matrix<T> converted = zelvane::then_recheck_state(
            [&] { return zelvane::complex_matrix<T>(matrix); }, check);
        // T was chosen before the conversion. If the array went from complex64 to complex128
        // meanwhile, the general check could still accept it, but this kernel instance would treat
        // each 16-byte amplitude as two of 8 bytes.
        if (state_precision(state) != zelvane::precision_of<T>()) {
            throw std::runtime_error("state dtype changed while the matrix was converted");
        }
        const long dim = static_cast<long>(converted.shape(0));
        // Targets [0, 3] give 1 << 2 = 4, so a 4 by 4 matrix is accepted and a 2 by 2 one is
        // refused.
        if (converted.ndim() != 2 || dim != (1L << target_indices.size()) || converted.shape(1) != dim) {
            throw std::runtime_error("matrix shape must be (2**num_targets, 2**num_targets)");
        }
        // Opened only now, so the pointer and size describe the array as it is after the
        // conversion.
        StateBuffer<T> buffer(state);
        // The kernel copies the matrix before it changes any amplitude, so a
        // matrix that views the state needs no copy here.
        quantumgate::unitary_little<T>(n, buffer.data(), buffer.size(), control_indices.data(),
                                       control_sequence.data(), static_cast<long>(control_indices.size()),
                                       target_indices.data(), static_cast<long>(target_indices.size()),
                                       converted.data(), dim, runopenmp);
    });
    return state;
}

}  // namespace

// Ten fixed gates go through def_plain and four angle gates through def_angle; the last three are
// bound by function pointer because their arguments fit neither template.
void bind_little_endian(py::module_& m) {
    def_plain(m, "x_little", SVKERN_KERNEL(x));
    def_plain(m, "h_little", SVKERN_KERNEL(h));
    def_plain(m, "z_little", SVKERN_KERNEL(z));
    def_plain(m, "y_little", SVKERN_KERNEL(y));
    def_plain(m, "s_little", SVKERN_KERNEL(s));
    def_plain(m, "sdag_little", SVKERN_KERNEL(sdag));
    def_plain(m, "sqrtx_little", SVKERN_KERNEL(sqrtx));
    def_plain(m, "sqrtxdag_little", SVKERN_KERNEL(sqrtxdag));
    def_plain(m, "sqrty_little", SVKERN_KERNEL(sqrty));
    def_plain(m, "sqrtydag_little", SVKERN_KERNEL(sqrtydag));
    def_angle(m, "phase_little", SVKERN_KERNEL(phase));
    def_angle(m, "rx_little", SVKERN_KERNEL(rx));
    def_angle(m, "ry_little", SVKERN_KERNEL(ry));
    def_angle(m, "rz_little", SVKERN_KERNEL(rz));
    m.def("u_little", &u_little_binding, py::arg("n"), py::arg("state").noconvert(),
          py::arg("control_indices"), py::arg("control_sequence"), py::arg("target_index"),
          py::arg("parameters"), py::arg("runopenmp") = true);
    m.def("unitary_little", &unitary_little_binding, py::arg("n"), py::arg("state").noconvert(),
          py::arg("control_indices"), py::arg("control_sequence"), py::arg("target_indices"),
          py::arg("matrix"), py::arg("runopenmp") = true);
    m.def("swap_little", &swap_little_binding, py::arg("n"), py::arg("state").noconvert(),
          py::arg("control_indices"), py::arg("control_sequence"), py::arg("target_indices"),
          py::arg("runopenmp") = true);
}

}  // namespace svkern
