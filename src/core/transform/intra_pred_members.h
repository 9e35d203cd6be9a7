// The members of the SSE2, SSSE3 and AVX intra prediction tiers under their own names, for the
// benchmarks and the tests; each is the member its tier installs in the slot of intra_pred.h.
#pragma once

#include <cstdint>

namespace tvh::transform {

// SSE2
void IntraFilterRefs8x8_sse2(uint8_t* top, uint8_t* left, int32_t cornerAvailable, int32_t topAvailable,
                             int32_t leftAvailable);
void IntraPred16x16Dc_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred16x16HighDc_sse2(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred16x16HighHorizontal_sse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                       uint32_t maximum);
void IntraPred16x16HighPlane_sse2(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred16x16HighVertical_sse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                     uint32_t maximum);
void IntraPred16x16Horizontal_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred16x16Plane_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred16x16Vertical_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4Dc_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4DiagDownLeft_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4DiagDownRight_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4HighHorizontalUp_sse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                       uint32_t maximum);
void IntraPred4x4HighVertical_sse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                   uint32_t maximum);
void IntraPred4x4HorizontalDown_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4HorizontalUp_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4Horizontal_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4VerticalLeft_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4VerticalRight_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4Vertical_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8Dc_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8DiagDownLeft_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8DiagDownRight_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8HighDc_sse2(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred8x8HighHorizontal_sse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                     uint32_t maximum);
void IntraPred8x8HighVerticalLeft_sse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                       uint32_t maximum);
void IntraPred8x8HighVertical_sse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                   uint32_t maximum);
void IntraPred8x8HorizontalDown_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8HorizontalUp_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8Horizontal_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8VerticalLeft_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8VerticalRight_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8Vertical_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPredChroma420Dc_sse2(uint8_t* dst, const uint8_t* dcFirst, const uint8_t* dcSecond);
void IntraPredChroma420HighDc_sse2(uint16_t* dst, const uint16_t* dcFirst, const uint16_t* dcSecond);
void IntraPredChroma420HighHorizontal_sse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                           uint32_t maximum);
void IntraPredChroma420HighPlane_sse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                      uint32_t maximum);
void IntraPredChroma420HighVertical_sse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                         uint32_t maximum);
void IntraPredChroma420Horizontal_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPredChroma420Plane_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPredChroma420Vertical_sse2(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPredChroma422HighDc_sse2(uint16_t* dst, const uint16_t* dcFirst, const uint16_t* dcSecond);
void IntraPredChroma422HighHorizontal_sse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                           uint32_t maximum);
void IntraPredChroma422HighPlane_sse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                      uint32_t maximum);
void IntraPredChroma422HighVertical_sse2(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                         uint32_t maximum);

// SSSE3
void IntraPred16x16Dc_ssse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred16x16HighDc_ssse3(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred16x16HighHorizontal_ssse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                        uint32_t maximum);
void IntraPred16x16HighPlane_ssse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                   uint32_t maximum);
void IntraPred16x16HighVertical_ssse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                      uint32_t maximum);
void IntraPred16x16Horizontal_ssse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred16x16Plane_ssse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred16x16Vertical_ssse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4Dc_ssse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4HighDiagDownLeft_ssse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                        uint32_t maximum);
void IntraPred4x4HighDiagDownRight_ssse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                         uint32_t maximum);
void IntraPred4x4HighVerticalLeft_ssse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                        uint32_t maximum);
void IntraPred4x4HorizontalDown_ssse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4HorizontalUp_ssse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4VerticalLeft_ssse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4VerticalRight_ssse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8Dc_ssse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8DiagDownLeft_ssse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8HighDc_ssse3(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred8x8HighHorizontal_ssse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                      uint32_t maximum);
void IntraPred8x8HighVerticalLeft_ssse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                        uint32_t maximum);
void IntraPred8x8HighVertical_ssse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                    uint32_t maximum);
void IntraPred8x8VerticalLeft_ssse3(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPredChroma420HighPlane_ssse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                       uint32_t maximum);
void IntraPredChroma422HighHorizontal_ssse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                            uint32_t maximum);
void IntraPredChroma422HighVertical_ssse3(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                          uint32_t maximum);

// AVX
void IntraFilterRefs8x8_avx(uint8_t* top, uint8_t* left, int32_t cornerAvailable, int32_t topAvailable,
                            int32_t leftAvailable);
void IntraPred16x16Dc_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred16x16HighDc_avx(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred16x16HighPlane_avx(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred16x16Horizontal_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred16x16Plane_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred16x16Vertical_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4DiagDownRight_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4HighDc_avx(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred4x4HighDiagDownRight_avx(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                       uint32_t maximum);
void IntraPred4x4HighHorizontalUp_avx(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                      uint32_t maximum);
void IntraPred4x4HighVertical_avx(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred4x4HorizontalUp_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred4x4Vertical_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8DiagDownLeft_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8DiagDownRight_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8HighDc_avx(uint16_t* dst, const uint16_t* top, const uint16_t* left, uint32_t maximum);
void IntraPred8x8HorizontalDown_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8HorizontalUp_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8VerticalRight_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPred8x8Vertical_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPredChroma420Dc_avx(uint8_t* dst, const uint8_t* dcFirst, const uint8_t* dcSecond);
void IntraPredChroma420HighDc_avx(uint16_t* dst, const uint16_t* dcFirst, const uint16_t* dcSecond);
void IntraPredChroma420HighPlane_avx(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                     uint32_t maximum);
void IntraPredChroma420Horizontal_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPredChroma420Plane_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPredChroma420Vertical_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPredChroma422Dc_avx(uint8_t* dst, const uint8_t* dcFirst, const uint8_t* dcSecond);
void IntraPredChroma422HighPlane_avx(uint16_t* dst, const uint16_t* top, const uint16_t* left,
                                     uint32_t maximum);
void IntraPredChroma422Horizontal_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPredChroma422Plane_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);
void IntraPredChroma422Vertical_avx(uint8_t* dst, const uint8_t* top, const uint8_t* left);

// The cores of the 16-bit Plane members. 16x16: row y, column x = Clip((rowStart[x] + y c) >> 5);
// 4:2:0 chroma: Clip((start + y c + (x - 3) b) >> 5); both clipped to 0..maximum, dst 16-byte aligned.
void FillPlaneRows16x16High_sse2(uint16_t* dst, const int32_t* rowStart, int32_t c, uint32_t maximum);
void FillPlaneRows16x16High_ssse3(uint16_t* dst, const int32_t* rowStart, int32_t c, uint32_t maximum);
void FillPlaneRows16x16High_avx(uint16_t* dst, const int32_t* rowStart, int32_t c, uint32_t maximum);
void FillPlaneRowsChroma420High_sse2(uint16_t* dst, int32_t b, int32_t start, int32_t c, uint32_t maximum);
void FillPlaneRowsChroma420High_avx(uint16_t* dst, int32_t b, int32_t start, int32_t c, uint32_t maximum);

}  // namespace tvh::transform
