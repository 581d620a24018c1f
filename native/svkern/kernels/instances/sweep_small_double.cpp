/*
 * Instantiates the small sweeps for double, apart from the larger sizes, whose unrolled loops are
 * longer.
 */
#include "kernels/little.hpp"

namespace quantumgate {

QUANTUMGATE_SMALL_SWEEP_INSTANCES(, double)

}  // namespace quantumgate
