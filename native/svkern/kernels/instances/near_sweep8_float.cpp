/*
 * Instantiates the near sweep for float, which stores each vector before loading the next.
 */
#include "kernels/little.hpp"

namespace quantumgate {

QUANTUMGATE_NEAR_SWEEP8_INSTANCES(, float)

}  // namespace quantumgate
