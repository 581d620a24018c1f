/*
 * Instantiates the far sweep for float; at Dim 8, a far group is 16 / 8 = 2 vectors.
 */
#include "kernels/little.hpp"

namespace quantumgate {

QUANTUMGATE_FAR_SWEEP8_INSTANCES(, float)

}  // namespace quantumgate
