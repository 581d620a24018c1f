#pragma once

// Big-endian complex64 gate kernels (qubit q is bit n - 1 - q) and `test`, the
// little-endian controlled swap on complex64 states.
//
// Mirroring every qubit number (q -> n - 1 - q) turns a big-endian gate into
// the little-endian one, so these kernels run the little-endian pair loops and
// pair rules on mirrored targets and controls. Only `u` has a rule of its own.
// Like the little-endian kernels they check nothing and never read the element
// count: the state holds 2^n amplitudes under the callers' contract.

#include <cmath>
#include <complex>

#include "kernels/index_space.hpp"
#include "kernels/little.hpp"
#include "kernels/pair_rules.hpp"

namespace quantumgate {

using cfloat = std::complex<float>;

namespace big_endian {

// The rule of each gate, built once per call from the gate's own arguments.
inline rules::H<float> h() { return {}; }
inline rules::X<float> x() { return {}; }
inline rules::Y<float> y() { return {}; }
inline rules::Z<float> z() { return {}; }
inline rules::UpperPhase<float> s() { return rules::UpperPhase<float>::s(); }
inline rules::UpperPhase<float> sdag() { return rules::UpperPhase<float>::sdag(); }
inline rules::UpperPhase<float> phase(float lambda) { return rules::UpperPhase<float>::phase(lambda); }
inline rules::Dense<float> rx(float theta) { return rules::Dense<float>::rx(theta); }
inline rules::Ry<float> ry(float theta) { return rules::Ry<float>::make(theta); }
inline rules::Diagonal<float> rz(float theta) { return rules::Diagonal<float>::rz(theta); }

// Reads exactly three parameters; their count is never consulted. The last
// entry comes from the cosine and sine of the single-precision sum phi + lambda.
inline rules::BigEndianU<float> u(const float* parameters, long /*num_parameters*/) {
    const float theta = parameters[0], phi = parameters[1], lambda = parameters[2];
    const float beta = 0.5f * theta;
    const float c = std::cos(beta), s = std::sin(beta);
    const float sum = phi + lambda;
    return {{c, 0.0f},
            {s * std::cos(lambda), s * std::sin(lambda)},
            {s * std::cos(phi), s * std::sin(phi)},
            {c * std::cos(sum), c * std::sin(sum)}};
}

constexpr long parallel_limit = 4096;

// Qubit numbers mirrored into little-endian bit positions, on the stack: under
// the callers' contract there are fewer than 62 controls.
struct MirroredControls {
    long bits[64];
    MirroredControls(long n, const long* control_indices, long num_controls) {
        for (long k = 0; k < num_controls; ++k) bits[k] = n - 1 - control_indices[k];
    }
};

template <auto MakeRule, class = decltype(MakeRule)>
struct OneTarget;

// A one-target gate whose rule MakeRule builds from the gate's extra arguments:
// the dispatcher `run` and the serial and parallel loops `loop<Serial>`.
template <auto MakeRule, class Rule, class... Extra>
struct OneTarget<MakeRule, Rule (*)(Extra...)> {
    template <bool Serial>
    static void loop(long n, cfloat* state, long /*size*/, const long* control_indices,
                     const long* control_sequence, long num_controls, long target_index,
                     Extra... extra) {
        const MirroredControls controls(n, control_indices, num_controls);
        detail::one_target_loop<Serial>(state, 1L << n, controls.bits, control_sequence,
                                        num_controls, n - 1 - target_index, MakeRule(extra...));
    }

    static void run(long n, cfloat* state, long size, const long* control_indices,
                    const long* control_sequence, long num_controls, long target_index,
                    Extra... extra, bool runopenmp) {
        auto* chosen = detail::runs_parallel(runopenmp, n - num_controls - 1, parallel_limit)
                           ? &loop<false>
                           : &loop<true>;
        chosen(n, state, size, control_indices, control_sequence, num_controls, target_index,
               extra...);
    }
};

}  // namespace big_endian

// Dispatcher `gate`, serial loop `gate_serial` and parallel loop `gate_openmp`;
// the loops take the dispatcher's arguments without the final flag.
#define QUANTUMGATE_BIG_ENDIAN_GATE(gate)                                               \
    inline constexpr auto gate = &big_endian::OneTarget<&big_endian::gate>::run;        \
    inline constexpr auto gate##_serial =                                               \
        &big_endian::OneTarget<&big_endian::gate>::template loop<true>;                 \
    inline constexpr auto gate##_openmp =                                               \
        &big_endian::OneTarget<&big_endian::gate>::template loop<false>;

QUANTUMGATE_BIG_ENDIAN_GATE(h)
QUANTUMGATE_BIG_ENDIAN_GATE(x)
QUANTUMGATE_BIG_ENDIAN_GATE(y)
QUANTUMGATE_BIG_ENDIAN_GATE(z)
QUANTUMGATE_BIG_ENDIAN_GATE(s)
QUANTUMGATE_BIG_ENDIAN_GATE(sdag)
QUANTUMGATE_BIG_ENDIAN_GATE(phase)
QUANTUMGATE_BIG_ENDIAN_GATE(rx)
QUANTUMGATE_BIG_ENDIAN_GATE(ry)
QUANTUMGATE_BIG_ENDIAN_GATE(rz)
QUANTUMGATE_BIG_ENDIAN_GATE(u)

#undef QUANTUMGATE_BIG_ENDIAN_GATE

// Exchanges the amplitude whose first target bit is 1 and second is 0 with the
// one whose bits are the other way round. It has no parallel loop.
inline void swap_serial(long n, cfloat* state, long /*size*/, const long* control_indices,
                        const long* control_sequence, long num_controls, const long* target_indices) {
    const big_endian::MirroredControls controls(n, control_indices, num_controls);
    const long targets[2] = {n - 1 - target_indices[0], n - 1 - target_indices[1]};
    detail::swap_loop<true>(state, 1L << n, controls.bits, control_sequence, num_controls, targets);
}

inline void swap(long n, cfloat* state, long size, const long* control_indices,
                 const long* control_sequence, long num_controls, const long* target_indices,
                 bool /*runopenmp: always serial*/) {
    swap_serial(n, state, size, control_indices, control_sequence, num_controls, target_indices);
}

// `test` is the little-endian swap itself, but goes parallel whenever allowed,
// whatever the thread count or the state's size.
inline constexpr auto test_serial = &swap_serial_little<float>;
inline constexpr auto test_openmp = &swap_openmp_little<float>;

inline void test(long n, cfloat* state, long size, const long* control_indices,
                 const long* control_sequence, long num_controls, const long* target_indices,
                 bool runopenmp) {
    const bool parallel = runopenmp && !zelvane::in_forked_child();
    (parallel ? test_openmp : test_serial)(n, state, size, control_indices, control_sequence,
                                            num_controls, target_indices);
}

}  // namespace quantumgate
