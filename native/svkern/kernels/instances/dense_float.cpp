/*
 * Instantiates two sets in one unit: dense kernels for float, and the big-endian ones.
 */
#include "kernels/little.hpp"

namespace quantumgate {

QUANTUMGATE_DENSE_INSTANCES(, float)
QUANTUMGATE_BIG_ENDIAN_INSTANCES()

}  // namespace quantumgate
