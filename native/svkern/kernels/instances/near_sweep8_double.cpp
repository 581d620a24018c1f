/*
 * Instantiates the near sweep for double, whose partners lie under far_partner_bytes apart.
 */
#include "kernels/little.hpp"

namespace quantumgate {

QUANTUMGATE_NEAR_SWEEP8_INSTANCES(, double)

}  // namespace quantumgate
