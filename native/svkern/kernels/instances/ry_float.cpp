/*
 * Instantiates the ry kernels for float, with the angle also taken as float.
 */
#include "kernels/little.hpp"

namespace quantumgate {

QUANTUMGATE_RY_INSTANCES(, float)

}  // namespace quantumgate
