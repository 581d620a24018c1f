/*
 * Instantiates the ry kernels for double; Ry::make runs once per call, not per pair.
 */
#include "kernels/little.hpp"

namespace quantumgate {

QUANTUMGATE_RY_INSTANCES(, double)

}  // namespace quantumgate
