/*
 * Instantiates the Hadamard kernels for double from the templates in little.hpp.
 */
#include "kernels/little.hpp"

namespace quantumgate {

QUANTUMGATE_HADAMARD_INSTANCES(, double)

}  // namespace quantumgate
