/*
 * Runs a packed gate sequence on a state vector, in place. The walk over the store feeds effective
 * gates to Runner, which validates each one, looks up its route and calls a kernel in the state's
 * current precision, or hands a measurement to the Python callback. Runner caches the state's
 * pointer, size and precision; a callback or a matrix conversion can run Python code that makes
 * them stale, so load_state must run again after either and before the next kernel. At the end the
 * caller gets the current state and the merged measurement results.
 */
#include "packed/executor.hpp"

#include <complex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "complex_matrix.hpp"
#include "kernels/little.hpp"
#include "packed/traversal.hpp"
#include "state_array.hpp"

namespace py = pybind11;

namespace zelvane::packed {

namespace {

// The gates store indices as int64 vectors and the kernels take pointers to long, with no
// conversion between them. Where the two types differ, the build stops here.
static_assert(std::is_same_v<std::int64_t, long>, "kernel index arrays are passed as int64");

constexpr double kQuarterPi = 0.7853981633974483;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// The arguments are the qubit count, the amplitudes and their number, the control indices, the
// control values, the control count, the target and the OpenMP flag. AngleKernel adds the angle
// before the flag.
template <class T>
using FixedKernel = void (*)(long, std::complex<T>*, long, const long*, const long*, long, long, bool);
template <class T>
using AngleKernel = void (*)(long, std::complex<T>*, long, const long*, const long*, long, long, T, bool);

// Kernels of the routes that take nothing but the target.
template <class T>
FixedKernel<T> fixed_kernel(Route route) {
    using namespace quantumgate;
    switch (route) {
        case Route::x: return &x_little<T>;
        case Route::y: return &y_little<T>;
        case Route::z: return &z_little<T>;
        case Route::h: return &h_little<T>;
        case Route::s: return &s_little<T>;
        case Route::sdag: return &sdag_little<T>;
        case Route::sqrtx: return &sqrtx_little<T>;
        case Route::sqrtxdag: return &sqrtxdag_little<T>;
        case Route::sqrty: return &sqrty_little<T>;
        case Route::sqrtydag: return &sqrtydag_little<T>;
        // Null is not an error: it tells apply to try the angle kernels and then the remaining
        // routes.
        default: return nullptr;
    }
}

// Kernels of the routes that take the target and one angle.
template <class T>
AngleKernel<T> angle_kernel(Route route) {
    using namespace quantumgate;
    switch (route) {
        // T and its inverse are phase gates with a fixed angle, which angle_of supplies, so they
        // need no kernel of their own.
        case Route::t:
        case Route::tdag:
        case Route::phase: return &phase_little<T>;
        case Route::rx: return &rx_little<T>;
        case Route::ry: return &ry_little<T>;
        case Route::rz: return &rz_little<T>;
        default: return nullptr;
    }
}

// The angle in the state's precision: pi/4 rounded to T for t and t_dag.
template <class T>
T angle_of(const EffectiveGate& gate, Route route) {
    switch (route) {
        case Route::t: return static_cast<T>(kQuarterPi);
        // Negated after rounding, so the angle is the exact opposite of the one used for t in
        // either precision.
        case Route::tdag: return -static_cast<T>(kQuarterPi);
        // Reached for phase, rx, ry and rz, whose rules demand exactly one parameter, so element 0
        // exists once the gate has been validated.
        default: return static_cast<T>(gate.parameters[0]);
    }
}

// Applies one effective gate after another to the current state and hands
// measurements to the caller's callback.
class Runner {
public:
    // Takes a reference to the caller's array, not a copy of its data, and refuses a wrong layout
    // or size before the first gate runs. Since the dtype is left open here, an empty sequence
    // returns such a state unchanged.
    Runner(std::int64_t n, py::array state, py::object callback, bool runopenmp, bool skip)
        : n_(n),
          state_(std::move(state)),
          callback_(std::move(callback)),
          runopenmp_(runopenmp),
          skip_measurements_(skip) {
        load_state(false);
    }

    void operator()(const EffectiveGate& gate) {
        // Comes before the route is examined, so a malformed measurement fails even when
        // measurements are skipped.
        validate_effective_gate(n_, gate);
        const GateRule& rule = rule_for_opcode(gate.opcode);
        if (rule.route == Route::measure) {
            measure(gate);
            return;
        }
        // Chosen anew for each gate because a callback may return a state of the other precision:
        // the gates before a measurement can run in complex64 and those after it in complex128.
        switch (precision_) {
            case zelvane::ComplexPrecision::single:
                apply<float>(gate, rule.route);
                break;
            case zelvane::ComplexPrecision::double_:
                apply<double>(gate, rule.route);
                break;
            case zelvane::ComplexPrecision::other:
                fail("state dtype must be complex64 or complex128");
        }
    }

    // The state is the caller's own array unless a callback has replaced it; the dictionary is
    // empty if no measurement was handed over.
    py::tuple finish() { return py::make_tuple(state_, results_); }

private:
    // Checks the current state and caches what the kernels need. The dtype is
    // required only of states a callback hands back; the initial state's dtype
    // is checked at its first gate.
    void load_state(bool require_dtype) {
        // The kernels index one flat pointer and write through it, so strides, further dimensions
        // and read-only data are refused here.
        if (state_.ndim() != 1 || !zelvane::is_c_contiguous(state_) || !state_.writeable()) {
            fail("state must be a writable C-contiguous 1-D array");
        }
        if (!zelvane::is_aligned(state_)) {
            fail("state must be aligned");
        }
        // The range of n is tested before the shift, which would not be defined for a negative n
        // or one of 64 and more. With n = 3 the state must hold 8 amplitudes.
        if (n_ < 1 || n_ > 62 || state_.shape(0) != (std::int64_t{1} << n_)) {
            fail("state size must equal 2**n");
        }
        precision_ = zelvane::complex_precision(state_);
        if (require_dtype && precision_ == zelvane::ComplexPrecision::other) {
            fail("state dtype must be complex64 or complex128");
        }
        // Valid only while state_ is neither replaced nor resized, which is why the steps that run
        // Python code call load_state again.
        data_ = state_.mutable_data();
        size_ = state_.shape(0);
    }

    void measure(const EffectiveGate& gate) {
        // Tested before the callback, so a caller that skips measurements need not supply one.
        if (skip_measurements_) {
            return;
        }
        if (callback_.is_none()) {
            fail("measurement callback is required");
        }
        py::tuple qubits(gate.targets.size());
        for (std::size_t k = 0; k < gate.targets.size(); ++k) {
            qubits[k] = py::int_(gate.targets[k]);
        }
        py::tuple clbits(gate.classical_targets.size());
        for (std::size_t k = 0; k < gate.classical_targets.size(); ++k) {
            clbits[k] = py::int_(gate.classical_targets[k]);
        }
        // Converted to a tuple, so a callback may also return a list of two items.
        const py::tuple outcome(callback_(state_, qubits, clbits));
        if (outcome.size() != 2) {
            fail("measurement callback must return state and results");
        }
        // From here on the returned array is the one that later gates change and finish returns.
        state_ = py::array(outcome[0]);
        // Checked before the results are merged, so an unusable state raises without changing the
        // dictionary.
        load_state(true);
        // Merges into one dictionary for the whole run: if a later measurement reports the same
        // key, its value replaces the earlier one.
        results_.attr("update")(outcome[1]);
        // update may run Python code that reshapes or resizes the array.
        load_state(true);
    }

    template <class T>
    void apply(const EffectiveGate& gate, Route route) {
        if (route == Route::identity) {
            return;
        }
        // Handled before the test for empty targets, because a global phase may have none.
        if (route == Route::global_phase) {
            apply_global_phase<T>(gate);
            return;
        }
        // Validation lets a gate with a stored matrix through with an empty target list, so
        // element 0 must be guarded here.
        if (gate.targets.empty()) {
            fail("packed gate has no target");
        }
        auto* state = static_cast<std::complex<T>*>(data_);
        const long* controls = gate.controls.data();
        const long* values = gate.control_state.data();
        const long count = static_cast<long>(gate.controls.size());
        const long target = gate.targets[0];
        if (const auto kernel = fixed_kernel<T>(route)) {
            kernel(n_, state, size_, controls, values, count, target, runopenmp_);
            return;
        }
        if (const auto kernel = angle_kernel<T>(route)) {
            kernel(n_, state, size_, controls, values, count, target, angle_of<T>(gate, route), runopenmp_);
            return;
        }
        switch (route) {
            case Route::u: {
                // The rule for u demands three parameters, so this loop stays within the gate's
                // vector and the size passed below is 3.
                T parameters[3];
                for (int k = 0; k < 3; ++k) {
                    parameters[k] = static_cast<T>(gate.parameters[k]);
                }
                quantumgate::u_little<T>(n_, state, size_, controls, values, count, target, parameters,
                                         static_cast<long>(gate.parameters.size()), runopenmp_);
                return;
            }
            case Route::swap:
                quantumgate::swap_little<T>(n_, state, size_, controls, values, count,
                                            gate.targets.data(), runopenmp_);
                return;
            case Route::rzz:
                apply_rzz<T>(gate);
                return;
            default:
                break;
        }
        // Only the unsupported route gets this far; the others have returned above. Such a gate
        // can run only through its own matrix.
        if (!gate.has_stored_matrix) {
            fail("unsupported packed C++ gate: " + std::string(gate.id));
        }
        apply_stored_matrix<T>(gate);
    }

    // exp(-i theta/2 Z(a) Z(b)) as CX(a -> b), RZ(b), CX(a -> b), all under the
    // gate's own controls.
    template <class T>
    void apply_rzz(const EffectiveGate& gate) {
        using namespace quantumgate;
        auto* state = static_cast<std::complex<T>*>(data_);
        const long a = gate.targets[0];
        const long b = gate.targets[1];
        // Copied into members because the middle RZ still needs the gate's own controls without a.
        // With control 4 set to 1 and targets 0 and 1, the widened lists are [4, 0] and [1, 1].
        rzz_controls_.assign(gate.controls.begin(), gate.controls.end());
        rzz_controls_.push_back(a);
        rzz_values_.assign(gate.control_state.begin(), gate.control_state.end());
        rzz_values_.push_back(1);
        const long widened = static_cast<long>(rzz_controls_.size());
        x_little<T>(n_, state, size_, rzz_controls_.data(), rzz_values_.data(), widened, b, runopenmp_);
        // For a = 1 and b = 0, the first CX has turned b into 1, so RZ multiplies by exp(i
        // theta/2), which is what the product Z(a) Z(b) = -1 asks for.
        rz_little<T>(n_, state, size_, gate.controls.data(), gate.control_state.data(),
                     static_cast<long>(gate.controls.size()), b,
                     static_cast<T>(gate.parameters[0]), runopenmp_);
        // Undoes the first flip, so only the phase remains.
        x_little<T>(n_, state, size_, rzz_controls_.data(), rzz_values_.data(), widened, b, runopenmp_);
    }

    // e^{i theta} on exactly the amplitudes that satisfy the controls. Without
    // a target of its own the gate acts through the lowest qubit that is not a
    // control; when every qubit is a control only one amplitude matches.
    template <class T>
    void apply_global_phase(const EffectiveGate& gate) {
        using namespace quantumgate;
        auto* state = static_cast<std::complex<T>*>(data_);
        const std::complex<T> factor =
            std::exp(std::complex<T>(0, static_cast<T>(gate.parameters[0])));
        std::uint64_t control_mask = 0;
        std::uint64_t pattern = 0;
        // Collects the control qubits in one mask and those that must be 1 in another. Controls
        // [0, 2] with values [1, 0] give control_mask 5 and pattern 1.
        for (std::size_t k = 0; k < gate.controls.size(); ++k) {
            control_mask |= std::uint64_t{1} << gate.controls[k];
            if (gate.control_state[k] == 1) {
                pattern |= std::uint64_t{1} << gate.controls[k];
            }
        }
        long target = -1;
        if (!gate.targets.empty()) {
            target = gate.targets[0];
        } else {
            // With four qubits and controls 0 and 2, the mask 5 has bit 1 clear, so the target
            // becomes qubit 1.
            for (long q = 0; q < n_; ++q) {
                if (!((control_mask >> q) & 1u)) {
                    target = q;
                    break;
                }
            }
        }
        // No free qubit is left, so the pattern is the full index of the single matching
        // amplitude. With two qubits, controls [0, 1] and values [1, 0], that is state[1].
        if (target < 0) {
            state[pattern] = state[pattern] * factor;
            return;
        }
        // The factor stands on both diagonal entries, so the amplitudes for target 0 and target 1
        // are scaled alike and the choice of target does not affect the result.
        const std::complex<T> matrix[4] = {factor, std::complex<T>(0, 0), std::complex<T>(0, 0), factor};
        unitary_little<T>(n_, state, size_, gate.controls.data(), gate.control_state.data(),
                          static_cast<long>(gate.controls.size()), &target, 1, matrix, 2, runopenmp_);
    }

    template <class T>
    void apply_stored_matrix(const EffectiveGate& gate) {
        // The conversion may run Python code (__array__, __complex__, a
        // collection): take the state's layout again before a kernel writes
        // into it.
        const zelvane::complex_matrix<T> matrix = zelvane::then_recheck_state(
            [&] { return zelvane::complex_matrix<T>(py::reinterpret_borrow<py::object>(gate.stored_matrix)); },
            [&] { load_state(true); });
        // The recheck accepts either complex precision, but this instance was chosen for T and
        // would misread the other one.
        if (precision_ != zelvane::precision_of<T>()) {
            fail("state dtype changed while the matrix was converted");
        }
        const std::size_t k = gate.targets.size();
        // Kept within the range of a signed 64-bit shift; a larger k yields 0 here and is refused
        // below. Two targets give dimension 4 and so 16 entries.
        const long dim = k <= 62 ? long{1} << k : 0;
        if (k > 62 || matrix.ndim() != 2 || matrix.shape(0) != dim || matrix.shape(1) != dim) {
            fail("unitary matrix shape does not match packed gate targets");
        }
        const std::complex<T>* entries = matrix.data();
        const std::size_t entry_count = static_cast<std::size_t>(dim) * static_cast<std::size_t>(dim);
        // Read only after the conversion, because the recheck may have stored a new pointer in
        // data_.
        auto* state = static_cast<std::complex<T>*>(data_);
        // A matrix that is a view of the state would be read while the kernel
        // overwrites it: work from a copy.
        const auto* state_begin = reinterpret_cast<const char*>(state);
        // The end is one past the last byte: a complex64 state of 10 qubits spans 1024 times 8, or
        // 8192 bytes.
        const auto* state_end = state_begin + sizeof(std::complex<T>) * static_cast<std::size_t>(size_);
        const auto* matrix_begin = reinterpret_cast<const char*>(entries);
        const auto* matrix_end = matrix_begin + sizeof(std::complex<T>) * entry_count;
        std::vector<std::complex<T>> copy;
        // Two half-open ranges overlap exactly when each begins before the other ends, so a matrix
        // stored directly after the state is not copied.
        if (matrix_begin < state_end && state_begin < matrix_end) {
            copy.assign(entries, entries + entry_count);
            entries = copy.data();
        }
        quantumgate::unitary_little<T>(n_, state, size_, gate.controls.data(),
                                       gate.control_state.data(),
                                       static_cast<long>(gate.controls.size()), gate.targets.data(),
                                       static_cast<long>(k), entries, dim, runopenmp_);
    }

    const std::int64_t n_;
    // This reference keeps the array alive, and with it the memory that data_ points to.
    py::array state_;
    py::dict results_;
    const py::object callback_;
    const bool runopenmp_;
    const bool skip_measurements_;
    zelvane::ComplexPrecision precision_ = zelvane::ComplexPrecision::other;
    void* data_ = nullptr;
    long size_ = 0;
    // Working space for apply_rzz, kept as members so that repeated rzz gates can reuse the
    // capacity.
    std::vector<std::int64_t> rzz_controls_;
    std::vector<std::int64_t> rzz_values_;
};

}  // namespace

// Changes the caller's array gate by gate, so if a gate or the callback throws midway, the effects
// of the gates before it remain in the array.
py::tuple execute_packed(std::int64_t n, const py::array& state, const StoreHandle& sequence,
                         const py::object& measure_callback, bool runopenmp, bool skip_measurements) {
    Runner runner(n, state, measure_callback, runopenmp, skip_measurements);
    // The callback and matrix conversions run Python code that may edit the
    // store being run; the walk reads a private copy that shares its pages.
    const GateChainPackedNative walked(*sequence);
    // The gates borrow their identifiers and matrices from walked, so the copy has to live until
    // the walk is over.
    visit_effective(walked, runner);
    return runner.finish();
}

}  // namespace zelvane::packed
