/*
 * Instantiates the rotation kernels for double; the angle becomes a rule before the loop starts.
 */
#include "kernels/little.hpp"

namespace quantumgate {

QUANTUMGATE_ROTATION_INSTANCES(, double)

}  // namespace quantumgate
