/*
 * Instantiates the big-endian kernels; the empty argument stands where little.hpp passes extern.
 */
#include "kernels/little.hpp"

namespace quantumgate {

QUANTUMGATE_BIG_ENDIAN_INSTANCES()

}  // namespace quantumgate
