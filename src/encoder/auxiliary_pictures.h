// Auxiliary (alpha) coded pictures (clause 7.4.1.2.3): with aux_format_idc above 0 each access unit
// carries, behind its primary coded picture, a monochrome picture of the host's alpha plane with the same
// macroblocks, slices, slice types, QP, reference lists and marking. Its references are the auxiliary
// pictures of the primary's references; a decoder of the primary pictures skips it (NAL unit type 19).
//
// The encoder keeps here what that needs beside the primary road: the alpha planes between PutFrame and
// the loop, the monochrome view of the sequence parameter set, and per picture context the views of the
// reconstruction and of the references onto their auxiliary planes, each with a motion store of its own
// (direct prediction of an auxiliary B picture reads the co-located auxiliary picture's motion).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "h264/parameter_sets.h"
#include "model/macroblock_info.h"
#include "model/picture_job.h"
#include "model/picture_record.h"
#include "model/plane_geometry.h"

namespace tvh {

// One frame's alpha samples at the coded size: the visible part from the host, the edges repeated up to
// whole macroblocks.
struct AlphaPlane {
  std::vector<uint8_t> samples;
  int32_t pitch = 0;
};

// What the auxiliary picture of the picture in one context is coded with.
struct AuxiliaryContext {
  bool started = false;  // the views below belong to the context's job
  AlphaPlane source;
  // The reconstruction and the lists of every structure (frame, field, MBAFF bottom field), viewed onto
  // the auxiliary planes, as they stood when the primary picture started (a later picture may take a
  // freed store over before this one is coded).
  PictureRecord current;
  PictureRecord references[kListStructureCount][2][kMaxListEntries];
  PictureJob job;  // the primary's job, lists pointing at the views
};

struct AuxiliaryPictures {
  // What the host's thread reads when it keeps an alpha plane, fixed when the session starts.
  bool enabled = false;
  uint8_t opaqueValue = 0;
  PlaneGeometry luma;

  // The monochrome view of the SPS: chroma_format_idc 0 and the auxiliary bit depth.
  SeqParameterSetRecord sps;
  std::vector<std::unique_ptr<AuxiliaryContext>> contexts;  // by context index
  // Motion of the auxiliary picture of each picture record (one per macroblock of the frame or field),
  // as the primary picture's motion is kept with its record.
  std::map<const PictureRecord*, std::vector<MacroblockMotionRecord>> motion;
  // Alpha planes of frames put and not yet started, by input index; used planes wait for reuse.
  std::mutex planesMutex;
  std::map<int32_t, AlphaPlane> planes;
  std::vector<AlphaPlane> spare;
  std::vector<uint8_t> ssimPlane;  // the reconstruction at the source's pitch
};

}  // namespace tvh
