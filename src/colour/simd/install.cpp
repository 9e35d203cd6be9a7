// Installation of the vector row kernels into the conversion records.
#include "colour/formats/conversion_records.h"

namespace tvh::colour {

void InstallVectorTiers(VectorTierWriter&) {}

}  // namespace tvh::colour
