/*
 * Instantiates the dense kernels for double, so includers of little.hpp can link to them.
 */
#include "kernels/little.hpp"

namespace quantumgate {

QUANTUMGATE_DENSE_INSTANCES(, double)

}  // namespace quantumgate
