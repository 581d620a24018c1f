/*
 * Instantiates the swap kernels for double, which read both sides of a block before writing
 * either.
 */
#include "kernels/little.hpp"

namespace quantumgate {

QUANTUMGATE_SWAP_INSTANCES(, double)

}  // namespace quantumgate
