#pragma once

// The kernel loops are compiled once each, in the units of kernels/instances/
// (a few gate rules and one precision per unit, so that they compile in
// parallel); little.hpp declares them all extern, so that no unit that calls
// a kernel compiles its loops again. A loop is a call away from its
// dispatcher either way: the dispatchers pick it through a pointer.
//
// Each macro takes `extern` to declare its instantiations, or nothing to
// define them.

#include <complex>

// The serial and the OpenMP loop of one-target gates under rule `Rule` (in
// one unit: they share their range bodies).
#define QUANTUMGATE_ONE_TARGET_INSTANCES(EXTERN, T, Rule)                                                    \
    EXTERN template void detail::one_target_loop<true, T, Rule>(std::complex<T>*, long, const long*,        \
                                                                 const long*, long, long, const Rule&);      \
    EXTERN template void detail::one_target_loop<false, T, Rule>(std::complex<T>*, long, const long*,       \
                                                                  const long*, long, long, const Rule&);

// Rules that only move amplitudes or flip signs.
#define QUANTUMGATE_MOVE_INSTANCES(EXTERN, T)                  \
    QUANTUMGATE_ONE_TARGET_INSTANCES(EXTERN, T, rules::X<T>)   \
    QUANTUMGATE_ONE_TARGET_INSTANCES(EXTERN, T, rules::Y<T>)   \
    QUANTUMGATE_ONE_TARGET_INSTANCES(EXTERN, T, rules::Z<T>)

// Rules that change the upper amplitude of a pair alone, or each by a factor.
#define QUANTUMGATE_PHASE_INSTANCES(EXTERN, T)                          \
    QUANTUMGATE_ONE_TARGET_INSTANCES(EXTERN, T, rules::UpperPhase<T>)   \
    QUANTUMGATE_ONE_TARGET_INSTANCES(EXTERN, T, rules::Diagonal<T>)

#define QUANTUMGATE_HADAMARD_INSTANCES(EXTERN, T) QUANTUMGATE_ONE_TARGET_INSTANCES(EXTERN, T, rules::H<T>)

#define QUANTUMGATE_DENSE_INSTANCES(EXTERN, T) QUANTUMGATE_ONE_TARGET_INSTANCES(EXTERN, T, rules::Dense<T>)

#define QUANTUMGATE_RY_INSTANCES(EXTERN, T) QUANTUMGATE_ONE_TARGET_INSTANCES(EXTERN, T, rules::Ry<T>)

// Each square root of y has a serial form of its own: twice the loops of
// another rule, so a unit each.
#define QUANTUMGATE_SQRTY_INSTANCES(EXTERN, T) QUANTUMGATE_ONE_TARGET_INSTANCES(EXTERN, T, rules::Sqrty<T>)

#define QUANTUMGATE_SQRTYDAG_INSTANCES(EXTERN, T) \
    QUANTUMGATE_ONE_TARGET_INSTANCES(EXTERN, T, rules::Sqrtydag<T>)

// Big-endian u exists for complex64 only.
#define QUANTUMGATE_BIG_ENDIAN_INSTANCES(EXTERN) \
    QUANTUMGATE_ONE_TARGET_INSTANCES(EXTERN, float, rules::BigEndianU<float>)

#define QUANTUMGATE_SWAP_INSTANCES(EXTERN, T)                                                                  \
    EXTERN template void detail::swap_loop<true, T>(std::complex<T>*, long, const long*, const long*, long,    \
                                                    const long*);                                              \
    EXTERN template void detail::swap_loop<false, T>(std::complex<T>*, long, const long*, const long*, long,   \
                                                     const long*);

// The sweeps of a unitary of dimension Dim (0: any other), near and far.
#define QUANTUMGATE_DENSE_SWEEP_INSTANCE(EXTERN, Dim, Far, T) \
    EXTERN template void detail::dense_sweep<Dim, Far, T>(const detail::DenseRange<Dim, Far, T>&, bool);

#define QUANTUMGATE_SWEEP_INSTANCES(EXTERN, Dim, T)              \
    QUANTUMGATE_DENSE_SWEEP_INSTANCE(EXTERN, Dim, false, T)      \
    QUANTUMGATE_DENSE_SWEEP_INSTANCE(EXTERN, Dim, true, T)

// Three targets: the longest loops of all, near and far in a unit each.
#define QUANTUMGATE_NEAR_SWEEP8_INSTANCES(EXTERN, T) QUANTUMGATE_DENSE_SWEEP_INSTANCE(EXTERN, 8, false, T)
#define QUANTUMGATE_FAR_SWEEP8_INSTANCES(EXTERN, T) QUANTUMGATE_DENSE_SWEEP_INSTANCE(EXTERN, 8, true, T)

#define QUANTUMGATE_SMALL_SWEEP_INSTANCES(EXTERN, T)             \
    QUANTUMGATE_DENSE_SWEEP_INSTANCE(EXTERN, 0, false, T)        \
    QUANTUMGATE_SWEEP_INSTANCES(EXTERN, 2, T)

#define QUANTUMGATE_ALL_INSTANCES(EXTERN, T)          \
    QUANTUMGATE_MOVE_INSTANCES(EXTERN, T)             \
    QUANTUMGATE_PHASE_INSTANCES(EXTERN, T)            \
    QUANTUMGATE_HADAMARD_INSTANCES(EXTERN, T)         \
    QUANTUMGATE_DENSE_INSTANCES(EXTERN, T)            \
    QUANTUMGATE_RY_INSTANCES(EXTERN, T)               \
    QUANTUMGATE_SQRTY_INSTANCES(EXTERN, T)            \
    QUANTUMGATE_SQRTYDAG_INSTANCES(EXTERN, T)         \
    QUANTUMGATE_SWAP_INSTANCES(EXTERN, T)             \
    QUANTUMGATE_SMALL_SWEEP_INSTANCES(EXTERN, T)      \
    QUANTUMGATE_SWEEP_INSTANCES(EXTERN, 4, T)         \
    QUANTUMGATE_NEAR_SWEEP8_INSTANCES(EXTERN, T)      \
    QUANTUMGATE_FAR_SWEEP8_INSTANCES(EXTERN, T)
