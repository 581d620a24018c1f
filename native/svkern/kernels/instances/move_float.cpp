/*
 * Instantiates the move kernels for float; the templates themselves come from little.hpp.
 */
#include "kernels/little.hpp"

namespace quantumgate {

QUANTUMGATE_MOVE_INSTANCES(, float)

}  // namespace quantumgate
