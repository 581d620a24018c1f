// The one-target pair loop and the dense-matrix sweep of kernels/little.hpp
// built for AVX2. This file alone is compiled with -mavx2 (no FMA, so every
// product and sum is the same operation as in the plain build); the plain
// build calls it only on processors that report AVX2.
//
// Everything of the kernel headers included here lands in namespace
// quantumgate_avx2, so no inline function of those headers is emitted twice
// under one name with two instruction sets. Only the pair rules are shared:
// they are always inlined, and the loops are instantiated here for each of
// them. Whatever allocates stays in the plain build.

#include <complex>

#include "kernels/pair_rules.hpp"

namespace quantumgate_avx2 {
namespace rules = ::quantumgate::rules;
}

#define QUANTUMGATE_AVX2_BUILD
#define quantumgate quantumgate_avx2
#include "kernels/little.hpp"
#undef quantumgate

namespace quantumgate_avx2::detail {

#define QUANTUMGATE_AVX2_LOOPS(T, Rule)                                                                        \
    template void one_target_loop<true, T, Rule>(std::complex<T>*, long, const long*, const long*, long, long, \
                                                 const Rule&);                                                 \
    template void one_target_loop<false, T, Rule>(std::complex<T>*, long, const long*, const long*, long, long, \
                                                  const Rule&);

#define QUANTUMGATE_AVX2_RULES(T)                  \
    QUANTUMGATE_AVX2_LOOPS(T, rules::X<T>)         \
    QUANTUMGATE_AVX2_LOOPS(T, rules::Y<T>)         \
    QUANTUMGATE_AVX2_LOOPS(T, rules::Z<T>)         \
    QUANTUMGATE_AVX2_LOOPS(T, rules::H<T>)         \
    QUANTUMGATE_AVX2_LOOPS(T, rules::UpperPhase<T>) \
    QUANTUMGATE_AVX2_LOOPS(T, rules::Diagonal<T>)  \
    QUANTUMGATE_AVX2_LOOPS(T, rules::Dense<T>)     \
    QUANTUMGATE_AVX2_LOOPS(T, rules::Ry<T>)        \
    QUANTUMGATE_AVX2_LOOPS(T, rules::Sqrty<T>)     \
    QUANTUMGATE_AVX2_LOOPS(T, rules::Sqrtydag<T>)

QUANTUMGATE_AVX2_RULES(float)
QUANTUMGATE_AVX2_RULES(double)
QUANTUMGATE_AVX2_LOOPS(float, rules::BigEndianU<float>)

#define QUANTUMGATE_AVX2_UNITARY(Serial, T)                                                                   \
    template void unitary_sweep<Serial, T>(std::complex<T>*, long, const long*, const long*, long, const long*, \
                                           long, const long*, const std::complex<T>*, long, std::complex<T>*,  \
                                           long);

QUANTUMGATE_AVX2_UNITARY(true, float)
QUANTUMGATE_AVX2_UNITARY(false, float)
QUANTUMGATE_AVX2_UNITARY(true, double)
QUANTUMGATE_AVX2_UNITARY(false, double)

}  // namespace quantumgate_avx2::detail
