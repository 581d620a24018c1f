/*
 * Instantiates the size-8 sweep for double; each group costs 8 x 8 = 64 complex products.
 */
#include "kernels/little.hpp"

namespace quantumgate {

QUANTUMGATE_SWEEP_INSTANCES(, 8, double)

}  // namespace quantumgate
