/*
 * Instantiates the sqrtydag kernels for double, with a rule separate from sqrty's.
 */
#include "kernels/little.hpp"

namespace quantumgate {

QUANTUMGATE_SQRTYDAG_INSTANCES(, double)

}  // namespace quantumgate
