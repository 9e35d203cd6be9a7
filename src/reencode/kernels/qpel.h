// Sample interpolation of inter prediction on 16-bit samples (H.264 clauses 8.4.2.2.1 and 8.4.2.2.2), for
// every bit depth from 8 to 14, bit-exactly.
//
// A luma kernel reads the support of its block from `source`, the sample two columns left of and two rows
// above the block's integer position, and writes rows × width samples at `destination`; both share one
// stride in bytes. The fraction selects the kernel: entry fx + 4 · fy of the table of its width.
// A chroma prediction is a horizontal pass (entry dx) into a work buffer of rows + 1 rows of width values,
// then a vertical pass (entry dy) from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tvh::reencode {

using LumaQpelKernel = void (*)(uint16_t* destination, const uint16_t* source, ptrdiff_t strideBytes,
                                int rows, uint32_t sampleMax);
using ChromaHorPass = void (*)(const uint16_t* source, ptrdiff_t strideBytes, uint32_t* work, int rows);
using ChromaVerPass = void (*)(const uint32_t* work, uint16_t* destination, ptrdiff_t strideBytes, int rows);

extern const std::array<LumaQpelKernel, 16> LumaQpelTable4;
extern const std::array<LumaQpelKernel, 16> LumaQpelTable8;
extern const std::array<LumaQpelKernel, 16> LumaQpelTable16;

extern const std::array<ChromaHorPass, 8> ChromaHorPassTable2;
extern const std::array<ChromaHorPass, 8> ChromaHorPassTable4;
extern const std::array<ChromaHorPass, 8> ChromaHorPassTable8;
extern const std::array<ChromaVerPass, 8> ChromaVerPassTable2;
extern const std::array<ChromaVerPass, 8> ChromaVerPassTable4;
extern const std::array<ChromaVerPass, 8> ChromaVerPassTable8;

}  // namespace tvh::reencode
