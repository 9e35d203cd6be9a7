// The decoder module's parser: slice data of frames, fields and MBAFF frames in CAVLC and CABAC, with
// every macroblock's modes, QP, levels and motion (skipped and direct macroblocks included) derived as the
// standard does. No samples are reconstructed.
#pragma once

#include <cstdint>
#include <vector>

#include "cabac_reader.h"
#include "reencode/bitstream/parameter_sets.h"
#include "reencode/bitstream/reference_store.h"
#include "reencode/bitstream/slice_header.h"
#include "reencode/context/picture_order.h"
#include "reencode/decoder/decoder_module.h"

namespace tvh::avcdec {

inline constexpr int kFrameStoreCount = reencode::kReferenceEntryCount + 2;

// What later pictures need of a decoded macroblock: colocated motion for direct prediction.
struct StoredMotion {
  uint8_t intra = 1;
  uint8_t field = 0;
  int8_t ref[2][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}};
  uint8_t refId[2][4] = {};  // 2 × frame store + 1 for a bottom field; the frame store of a frame
  uint8_t refLong[2][4] = {};
  int16_t mv[2][16][2] = {};
};

struct FrameStore {
  uint8_t coding = 0;  // 0 frame, 1 field pair, 2 MBAFF frame
  int32_t topPoc = 0, bottomPoc = 0;
  std::vector<StoredMotion> motion;  // frame order, or the top field's then the bottom field's
};

// Per-macroblock state of the picture being decoded.
struct MbState {
  int32_t slice = -1;  // slice number; -1 not decoded yet
  uint8_t intra = 0, skip = 0, pcm = 0, i16 = 0, direct16 = 0, transform8x8 = 0, field = 0;
  uint8_t nxn8 = 0;  // I_NxN with 8x8 transform
  uint8_t cbp = 0;
  int8_t qpDelta = 0;
  int32_t qp = 0;
  uint8_t chromaMode = 0;
  uint8_t mbType = 0;
  uint8_t directMask = 0;          // bit per 8x8 quadrant: motion inferred (direct or skip)
  int8_t intraModes[16] = {};      // raster order; -1 for macroblocks that are not I_NxN
  uint8_t totalCoeff[3][16] = {};  // CAVLC: luma raster, chroma by block index
  uint64_t cbf = 0;                // CABAC coded_block_flag bits (see kCbf*)
  int8_t ref[2][4] = {};
  int16_t mv[2][16][2] = {};
  uint8_t mvd[2][16][2] = {};  // absolute mvd, limited to 127
};

// The report of one field or frame, as the engine reads it.
struct FieldReport {
  std::vector<reencode::MacroblockElement> macroblocks;
  std::vector<reencode::PartitionElement> partitions;
  std::vector<reencode::ResidualBlockElement> residuals;
  std::vector<reencode::MotionVectorElement> vectors;
  std::vector<uint8_t> refs;
  std::vector<uint8_t> intraModes;
  std::vector<int16_t> levels;
  void Clear();
};

struct PictureReport {
  int fields = 0;  // 1 for a frame or a lone field, 2 for a field pair
  int structure = 0;
  int32_t poc = 0;
  FieldReport field[2];
  std::vector<reencode::DecoderDataEntry> entries;
};

class Decoder {
 public:
  Decoder();
  ~Decoder();
  // Bytes used, or -1 for input that cannot be decoded. `data` holds whole NAL units with start codes.
  int32_t Decode(const uint8_t* data, uint32_t length);
  uint32_t Status() const;
  const PictureReport* Ready() const { return readyValid_ ? &ready_ : nullptr; }
  uint16_t pictureCount() const { return pictureCount_; }

 private:
  friend class SliceParser;
  int HandleUnit(const uint8_t* unit, uint32_t length, bool* stopBefore);
  int StartSlice(const reencode::SliceHeaderRecord& sh, int nalType, int nalRefIdc, bool* stopBefore);
  void FinishPicture();
  void ReportPicture();
  bool AllocateSequence();

  reencode::SpsRecord sps_[32];
  uint8_t spsValid_[32] = {};
  reencode::PpsRecord pps_[256];
  reencode::SpsRecord active_;
  bool haveActive_ = false;
  reencode::BitReader reader_;
  std::vector<uint8_t> rbsp_;
  reencode::ReferencePictureStore* refs_ = nullptr;
  reencode::PocState poc_;
  FrameStore stores_[kFrameStoreCount];

  // The picture being decoded.
  bool inPicture_ = false;
  bool secondField_ = false;  // the current picture is the second field of the pending frame
  int structure_ = 0;         // 0 frame, 1 top, 2 bottom
  int mbaff_ = 0;
  int storeIndex_ = 0;
  uint32_t frameNum_ = 0;
  int nalRefIdc_ = 0;
  bool idr_ = false;
  bool longTermRef_ = false;
  reencode::MarkingCommand marking_[reencode::kMaxMarkingCommands];
  bool hasMarking_ = false;
  int32_t topPoc_ = 0, bottomPoc_ = 0;
  int sliceCount_ = 0;
  std::vector<MbState> mbs_;
  int fieldIndex_ = 0;         // 0 frame or first field, 1 second field
  bool fieldPending_ = false;  // a first field waits for its second field
  int pendingParity_ = 0;
  uint32_t pendingFrameNum_ = 0;
  bool pendingReference_ = false;

  PictureReport building_;
  PictureReport ready_;
  bool readyValid_ = false;
  bool readyPending_ = false;  // a finished picture waits to be reported
  reencode::SliceHeaderRecord slice_;
  bool ended_ = false;
  uint16_t pictureCount_ = 0;
};

}  // namespace tvh::avcdec
