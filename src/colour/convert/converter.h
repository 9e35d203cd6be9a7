// The colour converter: converts a picture from one pixel format into another, with
// optional scaling, chroma resampling, colour-matrix, level, depth and field operations.
//
//   ConverterContext* converter = ConverterCreate(lookup);
//   DescribePictureFromFourcc(&src, &frame);  // and the destination
//   ConvParams params = {};                   // zeroed, then the options
//   int result = ConverterConvert(converter, &dst, &src, &params);
//   ConverterDestroy(converter);
//
// Results: 0 success, 1 out of memory, 2 bad argument, 3 unsupported conversion. An
// instance is used by one thread at a time; separate instances share nothing writable.
//
// A call with a new set-up plans a chain of stages (plan.h), builds them (stages/) and
// cuts the destination into slices of a multiple of 8 rows and each slice into chunks of
// 64 rows; every chunk runs the whole chain over the bands of intermediate rows it needs,
// slice 0 on the calling thread and the others on a worker pool. A call with an unchanged set-up only swaps
// plane pointers and allocates nothing.
#pragma once

#include "colour/convert/picture.h"

namespace tvh::colour {

struct ConverterContext;

enum ConvResult : int { kConvOk = 0, kConvNoMemory = 1, kConvBadArgument = 2, kConvUnsupported = 3 };

// Returns a function for a name ("malloc", "free"), or null for the default.
using ConvLookup = void* (*)(const char* name);

ConverterContext* ConverterCreate(ConvLookup lookup);
int ConverterConvert(ConverterContext* converter, ConvPicture* destination, ConvPicture* source,
                     ConvParams* params);
void ConverterDestroy(ConverterContext* converter);

}  // namespace tvh::colour
