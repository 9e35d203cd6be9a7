#include "colour/formats/conversion_records.h"

namespace tvh::colour {

// No vector kernels are built yet: every record runs on its reference tiers.
void InstallVectorTiers(VectorTierWriter&) {}

}  // namespace tvh::colour
