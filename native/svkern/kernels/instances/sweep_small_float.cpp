/*
 * Instantiates the small sweeps for float; serial and OpenMP calls share each dense_sweep
 * instance.
 */
#include "kernels/little.hpp"

namespace quantumgate {

QUANTUMGATE_SMALL_SWEEP_INSTANCES(, float)

}  // namespace quantumgate
