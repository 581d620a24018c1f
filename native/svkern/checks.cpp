/*
 * Validates gate arguments by throwing on the first violation, so the order of the tests decides
 * which message a caller sees. The state checks run first in the one-target and unitary paths,
 * because they bound n and match the control list lengths that later loops rely on. The swap path
 * tests its index lists first and then reuses the one-target path once per target. Qubit sets are
 * kept as bits of an unsigned long, which the limit of 62 qubits makes possible.
 */
#include "checks.hpp"

#include <stdexcept>
#include <unordered_set>

namespace py = pybind11;

namespace svkern {

namespace {

// Being noreturn lets state_precision end in a call to it without a return statement.
[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Controls of one-target gates: each control is tested completely before the
// next. Indices are range-checked before they reach the bit set.
void check_controls(long n, const IndexList& control_indices, const IndexList& control_sequence,
                    long target) {
    unsigned long seen = 0;
    for (std::size_t i = 0; i < control_indices.size(); ++i) {
        const long control = control_indices[i];
        // Must come before the shift below, since shifting by a negative or too large count is
        // undefined.
        if (control < 0 || control >= n) fail("control index out of range");
        const unsigned long bit = 1UL << control;
        if (seen & bit) fail("duplicate control index");
        if (control == target) fail("target_index cannot also be a control index");
        // Indexing with i relies on check_state_args having found both lists equally long.
        if (control_sequence[i] != 0 && control_sequence[i] != 1)
            fail("control_sequence must contain only 0 or 1");
        seen |= bit;
    }
}

}  // namespace

void check_state_args(long n, const py::array& state, const IndexList& control_indices,
                      const IndexList& control_sequence) {
    // Tested first because shape(0) below needs at least one dimension.
    if (state.ndim() != 1) fail("state must be 1D");
    if (!zelvane::is_c_contiguous(state)) fail("state must be C-contiguous");
    if (!state.writeable()) fail("state must be writable");
    if (!zelvane::is_aligned(state)) fail("state must be aligned");
    // Keeps 1L << n within a signed 64-bit long; n = 3, for example, demands 8 amplitudes.
    if (n < 1 || n > 62) fail("n must be in range [1, 62]");
    if (state.shape(0) != (1L << n)) fail("state size must be equal to 2**n");
    if (control_indices.size() != control_sequence.size())
        fail("control_indices and control_sequence must have the same length");
}

void check_little_args(long n, const py::array& state, const IndexList& control_indices,
                       const IndexList& control_sequence, long target) {
    check_state_args(n, state, control_indices, control_sequence);
    if (target < 0 || target >= n) fail("target_index out of range");
    check_controls(n, control_indices, control_sequence, target);
}

void check_swap_little_args(long n, const py::array& state, const IndexList& control_indices,
                            const IndexList& control_sequence, const IndexList& target_indices) {
    // The size test guards the two element reads that follow.
    if (target_indices.size() != 2) fail("SWAP requires exactly two target indices");
    if (target_indices[0] == target_indices[1]) fail("SWAP target indices must be distinct");
    // Controls are not range-checked yet, so any value may appear here.
    std::unordered_set<long> controls;
    for (long control : control_indices) {
        if (!controls.insert(control).second) fail("SWAP control indices must be distinct");
    }
    check_little_args(n, state, control_indices, control_sequence, target_indices[0]);
    // Repeats the state and control checks, but only this pass tests the second target: with n =
    // 4, targets {0, 3} and control 3, the first pass succeeds and this one fails.
    check_little_args(n, state, control_indices, control_sequence, target_indices[1]);
}

void check_unitary_little_args(long n, const py::array& state, const IndexList& control_indices,
                               const IndexList& control_sequence, const IndexList& target_indices,
                               const py::array& matrix) {
    check_state_args(n, state, control_indices, control_sequence);
    const std::size_t k = target_indices.size();
    if (k < 1 || k > 62) fail("target_indices size must be in range [1, 62]");
    // The bound on k keeps this shift defined; two targets give dim = 4 and so a 4 x 4 matrix.
    const long dim = 1L << k;
    if (matrix.ndim() != 2 || matrix.shape(0) != dim || matrix.shape(1) != dim)
        fail("matrix shape must be (2**num_targets, 2**num_targets)");
    // Targets and controls share one set of used qubits; every entry is
    // range-checked before it is looked up.
    unsigned long used = 0;
    for (long target : target_indices) {
        if (target < 0 || target >= n) fail("target index out of range");
        if (used & (1UL << target)) fail("duplicate qubit index");
        used |= 1UL << target;
    }
    for (std::size_t i = 0; i < control_indices.size(); ++i) {
        const long control = control_indices[i];
        if (control < 0 || control >= n) fail("control index out of range");
        if (control_sequence[i] != 0 && control_sequence[i] != 1)
            fail("control_sequence must contain only 0 or 1");
        // Targets {0, 2} leave used at binary 101, so control 2 is refused here while control 1
        // passes and makes it 111.
        if (used & (1UL << control)) fail("control index cannot also be a target or duplicate control");
        used |= 1UL << control;
    }
}

zelvane::ComplexPrecision state_precision(const py::array& state) {
    const zelvane::ComplexPrecision precision = zelvane::complex_precision(state);
    if (precision != zelvane::ComplexPrecision::other) return precision;
    fail("unsupported state dtype: expected np.complex64 or np.complex128");
}

}  // namespace svkern
