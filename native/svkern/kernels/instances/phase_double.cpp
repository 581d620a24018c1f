/*
 * Instantiates the phase kernels for double; an upper-only rule has no far loop.
 */
#include "kernels/little.hpp"

namespace quantumgate {

QUANTUMGATE_PHASE_INSTANCES(, double)

}  // namespace quantumgate
