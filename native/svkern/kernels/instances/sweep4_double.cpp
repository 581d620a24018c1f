/*
 * Instantiates the size-4 sweep for double; each group costs 4 x 4 = 16 complex products.
 */
#include "kernels/little.hpp"

namespace quantumgate {

QUANTUMGATE_SWEEP_INSTANCES(, 4, double)

}  // namespace quantumgate
