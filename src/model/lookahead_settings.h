// How the encoder configures its source queue and look-ahead analysis: filled from the working settings,
// the sequence parameters and the plane geometry of the sequence, and read in place by the queue.
#pragma once

#include <cstdint>

#include "model/plane_geometry.h"

namespace tvh {

// The one analysis layer: its kind (2 normal, 3 fixed-size intra coding), its planes and its search.
struct LookaheadLayer {
  int32_t kind = 2;
  int32_t recordCount = 1;
  PlaneGeometry luma;
  PlaneGeometry chroma;
  int32_t searchPattern = 16;  // search range (SearchPattern)
  int32_t searchMode = 0;      // pattern index 0 diamond, 1..4 hexagons (SearchMode)
  int32_t blockWidth = 16;
  int32_t blockHeight = 16;
};

struct LookaheadSettings {
  int32_t analysisKind = 0;  // 0: the H.264 frame analysis
  int32_t fieldCoding = 0;   // 1 when pictures are coded as fields; also a shift
  int32_t bitDepthLuma = 8;
  int32_t bitDepthChroma = 8;
  int32_t chromaFormat = 1;
  int32_t layerCount = 1;
  LookaheadLayer layer;

  int32_t maxIntraPeriod = 0;
  int32_t minIntraPeriod = 1;
  int32_t gopGrid = 0;  // I pictures only on the MaxIntraPeriod grid
  int32_t idrPeriod = 1;
  int32_t sceneDetection = 0;  // EnableSCD
  int32_t referenceB = 0;      // reference B frames without a pyramid
  int32_t pyramid = 0;
  int32_t bFrames = 0;
  int32_t adaptiveB = 0;
  int32_t leadingB = 0;
  int32_t numRefFrames = 1;
  int32_t list0Limit = 1;
  int32_t list1Limit = 1;
  int32_t endOfSequenceMarking = 0;  // WriteEOS 2: an end-of-sequence unit before each IDR
  int32_t interlaceMode = 0;
  int32_t topFieldFirst = 1;
  int32_t bufferingDepth = 0;  // frames
  int32_t encodingDepth = 0;
  int32_t decisionDepth = 0;
  int32_t numThreads = 0;
  int32_t parallelPictures = 1;
  int32_t attachedMode = 0;       // 1 when DetachThreads is 0: PutFrame waits for the encoder
  uint32_t weightedAnalysis = 0;  // 1 WeightedPred, +2 WeightedBiPred
  int32_t pulldownMode = 0;
  int32_t picNumOffset = 0;
  int32_t outputDelayLimit = 0x7fffffff;
  int32_t pixelRangeConversion = 0;
  int32_t colourDescription[2][3] = {{2, 2, 2}, {2, 2, 2}};  // primaries, transfer, matrix
  int32_t deinterlaceMode = 0;
  uint16_t costTable[64] = {};  // weights of the residual bit estimate
  int32_t mbColumns = 0;
  int32_t mbRows = 0;  // of a coded picture (a field when fields are coded)
  int32_t mbCount = 0;
  int32_t lumaPitch = 0;
  int32_t maskingStrengths[3] = {};  // luma, contrast, complexity
  int32_t rcMode = 0;
  int32_t filmGrainStrength = 0;  // FGOStrength
};

}  // namespace tvh
