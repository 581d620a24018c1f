/*
 * Instantiates the sqrty kernels for float, a one-target gate without parameters.
 */
#include "kernels/little.hpp"

namespace quantumgate {

QUANTUMGATE_SQRTY_INSTANCES(, float)

}  // namespace quantumgate
