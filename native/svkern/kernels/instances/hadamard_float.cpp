/*
 * Instantiates the Hadamard kernels for float, compiled apart from the double ones.
 */
#include "kernels/little.hpp"

namespace quantumgate {

QUANTUMGATE_HADAMARD_INSTANCES(, float)

}  // namespace quantumgate
