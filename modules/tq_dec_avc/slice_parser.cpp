/*
 * Decodes the macroblocks of one slice and appends their types, motion and levels to a field's
 * report. Run walks the macroblocks in order: it settles field and skip flags, then
 * DecodeMacroblock reads the syntax and derives modes and motion, StoreMotion saves the motion for
 * direct prediction in later pictures, and Report writes the elements. Neighbour lookups read the
 * shared MbState array, where a macroblock counts only if it belongs to the current slice. CAVLC
 * and CABAC differ in how symbols are read, but both feed the same derivation of modes and motion.
 */
#include "slice_parser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "h264/cavlc_tables.h"
#include "h264/scan_tables.h"

namespace tvh::avcdec {

using namespace reencode;

namespace {

// luma4x4BlkIdx to raster position (y × 4 + x of the 4x4 block); the mapping is its own inverse.
constexpr uint8_t kBlkRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

// Coded-block-flag bits of MbState::cbf: luma 4x4 blocks by raster position, then these.
constexpr int kCbfLumaDc = 16;
constexpr int kCbfDc[2] = {17, 18};
constexpr int kCbfAc[2] = {19, 27};  // 8 bits each, by chroma block index

// The values are bit masks, tested as pred & (1 << list), and kBi is both bits. They also equal
// the B mb_type values 1 to 3, which DecodeMacroblock stores directly as the prediction.
enum Pred : uint8_t { kNone = 0, kL0 = 1, kL1 = 2, kBi = 3 };

// Predictions of the two partitions for B mb_type 4 to 21, at row (type - 4) / 2; even types are
// 16x8 and odd ones 8x16. Type 11 gives row 3, list 1 then list 0, as 8x16.
constexpr uint8_t kBPairs[9][2] = {{kL0, kL0}, {kL1, kL1}, {kL0, kL1}, {kL1, kL0}, {kL0, kBi},
                                   {kL1, kBi}, {kBi, kL0}, {kBi, kL1}, {kBi, kBi}};

// Sub-macroblock types: partition count, width, height, prediction.
struct SubType {
  uint8_t parts, w, h, pred;
};
constexpr SubType kSubP[4] = {{1, 8, 8, kL0}, {2, 8, 4, kL0}, {2, 4, 8, kL0}, {4, 4, 4, kL0}};
constexpr SubType kSubB[13] = {{4, 4, 4, kNone}, {1, 8, 8, kL0}, {1, 8, 8, kL1}, {1, 8, 8, kBi},
                               {2, 8, 4, kL0},   {2, 4, 8, kL0}, {2, 8, 4, kL1}, {2, 4, 8, kL1},
                               {2, 8, 4, kBi},   {2, 4, 8, kBi}, {4, 4, 4, kL0}, {4, 4, 4, kL1},
                               {4, 4, 4, kBi}};

struct Neighbour {
  int mb = -1;
  int x = 0, y = 0;
};

// avail and ref answer different questions: an intra neighbour, or one that does not use the list,
// is available with ref -1 and a zero vector. Prediction treats that differently from a neighbour
// that is not there.
struct NbMotion {
  bool avail = false;
  int ref = -1;
  int mvx = 0, mvy = 0;
};

// A negative index means no reference, so it loses to a valid one: (-1, 2) gives 2, (0, 2) gives 0
// and (-1, -1) stays -1.
int MinPositive(int a, int b) {
  return (a >= 0 && b >= 0) ? std::min(a, b) : std::max(a, b);
}

int Median(int a, int b, int c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Truncating division by 2, as the standard's "/".
int Half(int v) {
  return v / 2;
}

// One instance decodes one slice and holds references to the caller's objects, which must outlive
// it. The parsed fields and level buffers describe the current macroblock only, so it must be
// reported before the next one is decoded.
class Parser {
 public:
  Parser(const SliceInput& in, std::vector<MbState>* mbs, FrameStore* stores, FieldReport* report)
      : in_(in), sh_(*in.header), sps_(*in.sps), pps_(*in.pps), mbs_(*mbs), stores_(stores), out_(*report) {}
  bool Run();

 private:
  // Syntax reading.
  bool Fail() {
    failed_ = true;
    return false;
  }
  uint32_t Ue() { return ReadUe(in_.reader); }
  int32_t Se() { return ReadSe(in_.reader); }
  uint32_t Bit() { return ReadBit(in_.reader); }
  uint32_t Bits(int n) { return ReadBits(in_.reader, n); }

  // Neighbours (clause 6.4.12).
  Neighbour Locate(int xN, int yN, int maxW, int maxH) const;
  bool PairAvailable(int pair) const;
  // The slice number is the availability test: -1 means not decoded yet, and a different number
  // means another slice, which prediction and context selection may not cross. A negative address,
  // from above the picture, fails too.
  bool MbAvailable(int mb) const { return mb >= 0 && mbs_[mb].slice == in_.sliceNum; }
  int MbA() const { return Locate(-1, 0, 16, 16).mb; }
  int MbB() const { return Locate(0, -1, 16, 16).mb; }
  int Transform8x8Context() const {
    const int a = MbA(), b = MbB();
    return 399 + (a >= 0 && mbs_[a].transform8x8) + (b >= 0 && mbs_[b].transform8x8);
  }

  // Macroblock layer.
  bool DecodeMacroblock(bool skipped);
  bool ReadMbType(int* type);
  bool ReadIntraModes();
  bool ReadInterPrediction();
  bool ReadResidual();
  bool ReadResidualBlock(int cat, int blk, int comp, int16_t* coeffs, int start, int end, int maxCoeff,
                         int* total);
  bool ReadCavlcBlock(int nC, int16_t* coeffs, int start, int end, int maxCoeff, int* total);
  bool ReadCabacBlock(int cat, int ctxCbf, int16_t* coeffs, int maxCoeff, bool* coded);
  int CbfContext(int cat, int comp, int blk);
  int TotalCoeffPrediction(int comp, int blk);
  bool ReadPcm();

  // CABAC syntax elements.
  uint32_t Decision(int ctx) { return DecodeDecision(&cabac_, ctx); }
  bool CabacSkipFlag(int mb);
  uint32_t CabacFieldFlag();
  int CabacMbTypeI(int offset, bool prefixOnly);
  int CabacRefIdx(int list, int x, int y);
  int CabacMvd(int list, int comp, int x, int y);
  int CabacQpDelta();
  uint32_t UnaryExpGolombBypass(int k);

  // Motion.
  NbMotion MotionAt(int list, int xN, int yN) const;
  void Predict(int list, int ref, int x, int y, int w, int h, int shape, int part, int* mvx, int* mvy) const;
  void SetMotion(int list, int x, int y, int w, int h, int ref, int mvx, int mvy);
  void DeriveSkipP();
  void DeriveDirect(int quadrant);  // -1: the whole macroblock
  void DeriveSpatialRefs();
  struct Col {
    int ref = -1;
    int mvx = 0, mvy = 0;
    uint8_t pool = 0, parity = 0;
    int scale = 0;  // 0 one to one, 1 frame to field, 2 field to frame
  };
  Col Colocated(int xCol, int yCol) const;
  int ListBlock() const;
  const RefListEntry& Entry(int list, int idx) const { return in_.lists->entries[ListBlock() + list][idx]; }
  int32_t CurrentPoc() const;

  // Report.
  void Report();
  void StoreMotion();
  void EmitPartition(int x, int y, int w, int h, uint32_t flags, int mbIndex);

  const SliceInput& in_;
  const SliceHeaderRecord& sh_;
  const SpsRecord& sps_;
  const PpsRecord& pps_;
  std::vector<MbState>& mbs_;
  FrameStore* stores_;
  FieldReport& out_;
  bool failed_ = false;
  bool cabacMode_ = false;
  CabacReader cabac_;

  int widthMbs_ = 0, heightMbs_ = 0;  // of the picture (a field counts its own rows)
  int mbaff_ = 0;
  int chromaType_ = 1;
  int qpBdOffset_ = 0;
  int cur_ = 0;
  int qp_ = 26;
  int prevQpDelta_ = 0;
  int lastDecoded_ = -1;   // previous macroblock of the slice in decoding order
  uint32_t doneMask_ = 0;  // 4x4 blocks of the current macroblock whose motion is known
  int spatialRef_[2] = {-1, -1};
  int spatialMv_[2][2] = {};
  bool directZero_ = false;

  // Parsed fields of the current macroblock.
  int partShape_ = 0;  // 0 16x16, 1 16x8, 2 8x16, 3 8x8
  uint8_t partPred_[2] = {};
  uint8_t subType_[4] = {};
  bool ref0Only_ = false;
  int i16Mode_ = 0;
  int16_t luma_[256] = {};  // raster 4x4 block slots (luma4x4BlkIdx × 16) or 8x8 blocks × 64
  int16_t chroma_[2][128] = {};
  uint16_t pcmDeep_[3][256] = {};
  uint8_t intraNxN_[16] = {};  // intra modes in luma4x4BlkIdx (or 8x8) order for the report
  bool bottomSkipKnown_ = false, bottomSkip_ = false;
  bool bottomFieldRead_ = false;
};

// ---------------------------------------------------------------------------------------------------------
// Neighbours.

bool Parser::PairAvailable(int pair) const {
  return pair >= 0 && MbAvailable(2 * pair);
}

// Finds the macroblock, and the position inside it, that cover sample (xN, yN), counted from the
// top left of the current macroblock; luma uses 16x16, 4:2:0 chroma 8x8. mb stays -1 when the
// neighbour lies outside the picture or the slice or comes later in decoding order. A sample
// inside the current macroblock returns cur_ whether or not that part is decoded, which MotionAt
// checks with doneMask_.
Neighbour Parser::Locate(int xN, int yN, int maxW, int maxH) const {
  Neighbour n;
  if (yN > maxH - 1) return n;
  const int w = widthMbs_;
  if (!mbaff_) {
    int mb;
    const int col = cur_ % w;
    if (xN < 0 && yN < 0) {
      mb = col > 0 ? cur_ - w - 1 : -1;
    } else if (xN < 0) {
      mb = col > 0 ? cur_ - 1 : -1;
    } else if (xN < maxW) {
      mb = yN < 0 ? cur_ - w : cur_;
    } else if (yN < 0) {
      mb = col < w - 1 ? cur_ - w + 1 : -1;
    } else {
      return n;
    }
    if (mb != cur_ && !MbAvailable(mb)) return n;
    n.mb = mb;
    n.x = (xN + maxW) % maxW;
    n.y = (yN + maxH) % maxH;
    return n;
  }
  // MBAFF: locate the sample in pair rows, then in the neighbouring pair's own arrangement.
  const int pair = cur_ / 2, bottom = cur_ & 1;
  const int col = pair % w;
  const bool field = mbs_[cur_].field != 0;
  // yP is the row within the 2 * maxH rows of the pair. A field macroblock owns every second line:
  // row 5 of a bottom field macroblock is 2 * 5 + 1 = 11, while row 5 of a bottom frame macroblock
  // is 5 + 16 = 21. A negative yP means the pair above; for yN -1 a top field macroblock gets -2,
  // the last line of its own parity.
  const int yP = field ? 2 * yN + bottom : yN + bottom * maxH;
  const int px = xN < 0 ? -1 : xN >= maxW ? 1 : 0;
  const int py = yP < 0 ? -1 : 0;
  if (px == 1 && py == 0) return n;
  if ((px == -1 && col == 0) || (px == 1 && col == w - 1)) return n;
  n.x = (xN + maxW) % maxW;
  if (px == 0 && py == 0) {
    const int mb = 2 * pair + (field ? (yP & 1) : (yP >= maxH ? 1 : 0));
    if (mb > cur_) return n;
    n.mb = mb;
    n.y = field ? yP >> 1 : yP % maxH;
    return n;
  }
  const int pairN = (py < 0 ? pair - w : pair) + px;
  if (!PairAvailable(pairN)) return n;
  const int yPN = yP < 0 ? yP + 2 * maxH : yP;
  if (mbs_[2 * pairN].field) {
    n.mb = 2 * pairN + (yPN & 1);
    n.y = yPN >> 1;
  } else {
    n.mb = 2 * pairN + (yPN >= maxH ? 1 : 0);
    n.y = yPN % maxH;
  }
  return n;
}

// ---------------------------------------------------------------------------------------------------------
// Motion.

int Parser::ListBlock() const {
  // Field macroblocks of an MBAFF frame refer to single fields and so use lists of their own: 0
  // and 1 serve frame macroblocks and field pictures, 2 and 3 a top field macroblock, 4 and 5 a
  // bottom one. The caller adds the list number.
  if (!mbaff_ || !mbs_[cur_].field) return 0;
  return (cur_ & 1) ? 4 : 2;
}

int32_t Parser::CurrentPoc() const {
  if (in_.structure == kTopField) return in_.topPoc;
  if (in_.structure == kBottomField) return in_.bottomPoc;
  if (mbaff_ && mbs_[cur_].field) return (cur_ & 1) ? in_.bottomPoc : in_.topPoc;
  return std::min(in_.topPoc, in_.bottomPoc);
}

// Motion of the 4x4 block that covers a sample, as seen from the current macroblock. Not available
// means outside the slice or not decoded yet; available with ref -1 means intra or not using this
// list.
NbMotion Parser::MotionAt(int list, int xN, int yN) const {
  NbMotion r;
  const Neighbour n = Locate(xN, yN, 16, 16);
  if (n.mb < 0) return r;
  const int blk = (n.y / 4) * 4 + n.x / 4;
  // Later partitions of the current macroblock may already hold a reference index with a zero
  // vector, so only blocks marked in doneMask_ count.
  if (n.mb == cur_ && !(doneMask_ & (1u << blk))) return r;
  r.avail = true;
  const MbState& m = mbs_[n.mb];
  if (m.intra) return r;
  const int ref = m.ref[list][(n.y / 8) * 2 + n.x / 8];
  if (ref < 0) return r;
  r.ref = ref;
  r.mvx = m.mv[list][blk][0];
  r.mvy = m.mv[list][blk][1];
  if (mbaff_ && n.mb != cur_) {
    const bool curField = mbs_[cur_].field != 0, nbField = m.field != 0;
    // A field has half the lines, so a frame neighbour's vertical vector is halved, and its index
    // is doubled because each frame stands for two fields. A field neighbour converts the other
    // way: vector (4, -6) with ref 3 becomes (4, -12) with ref 1.
    if (curField && !nbField) {
      r.mvy = Half(r.mvy);
      r.ref *= 2;
    } else if (!curField && nbField) {
      r.mvy *= 2;
      r.ref >>= 1;
    }
  }
  return r;
}

// Predicts a vector from the left (A), upper (B) and upper right (C) blocks, with the upper left
// one standing in when C is unavailable. 16x8 and 8x16 partitions first try one preferred
// neighbour: above for the upper half, left for the lower half, left for the left half and above
// right for the right half. It counts only if its index equals ref; otherwise the rules below
// decide. Sub-macroblock partitions pass shape 0 and go straight to them.
void Parser::Predict(int list, int ref, int x, int y, int w, int h, int shape, int part, int* mvx,
                     int* mvy) const {
  NbMotion a = MotionAt(list, x - 1, y);
  NbMotion b = MotionAt(list, x, y - 1);
  NbMotion c = MotionAt(list, x + w, y - 1);
  if (!c.avail) c = MotionAt(list, x - 1, y - 1);
  const NbMotion* pick = nullptr;
  if (shape == 1) {
    pick = part == 0 ? (b.ref == ref ? &b : nullptr) : (a.ref == ref ? &a : nullptr);
  } else if (shape == 2) {
    pick = part == 0 ? (a.ref == ref ? &a : nullptr) : (c.ref == ref ? &c : nullptr);
  }
  if (pick) {
    *mvx = pick->mvx;
    *mvy = pick->mvy;
    return;
  }
  // With only A available, copying it makes all three equal and the median returns A. This must
  // come after the directional test, which has to see B and C as unavailable.
  if (!b.avail && !c.avail && a.avail) b = c = a;
  const int matches = (a.ref == ref) + (b.ref == ref) + (c.ref == ref);
  if (matches == 1) {
    pick = a.ref == ref ? &a : b.ref == ref ? &b : &c;
    *mvx = pick->mvx;
    *mvy = pick->mvy;
    return;
  }
  *mvx = Median(a.mvx, b.mvx, c.mvx);
  *mvy = Median(a.mvy, b.mvy, c.mvy);
}

void Parser::SetMotion(int list, int x, int y, int w, int h, int ref, int mvx, int mvy) {
  MbState& m = mbs_[cur_];
  for (int by = y / 4; by < (y + h) / 4; ++by) {
    for (int bx = x / 4; bx < (x + w) / 4; ++bx) {
      m.mv[list][by * 4 + bx][0] = static_cast<int16_t>(mvx);
      m.mv[list][by * 4 + bx][1] = static_cast<int16_t>(mvy);
    }
  }
  for (int qy = y / 8; qy < (y + h + 7) / 8; ++qy) {
    for (int qx = x / 8; qx < (x + w + 7) / 8; ++qx) m.ref[list][qy * 2 + qx] = static_cast<int8_t>(ref);
  }
}

// P_Skip uses reference 0 with the predicted vector, but a zero vector when the left or upper
// block is missing or is itself at rest on reference 0. For MBAFF neighbours of the other kind the
// test sees the values converted by MotionAt.
void Parser::DeriveSkipP() {
  const NbMotion a = MotionAt(0, -1, 0), b = MotionAt(0, 0, -1);
  int mvx = 0, mvy = 0;
  if (a.avail && b.avail && !(a.ref == 0 && a.mvx == 0 && a.mvy == 0) &&
      !(b.ref == 0 && b.mvx == 0 && b.mvy == 0)) {
    Predict(0, 0, 0, 0, 16, 16, 0, 0, &mvx, &mvy);
  }
  SetMotion(0, 0, 0, 16, 16, 0, mvx, mvy);
  SetMotion(1, 0, 0, 16, 16, -1, 0, 0);
  doneMask_ = 0xFFFF;
}

// Spatial direct takes, per list, the smallest valid index among A, B and C, and one vector for
// the whole macroblock. A list without a valid index keeps -1 and stays unused; if both lack one,
// both become 0 with zero vectors, which directZero_ records. In spatial mode this must run before
// DeriveDirect.
void Parser::DeriveSpatialRefs() {
  directZero_ = false;
  for (int list = 0; list < 2; ++list) {
    const NbMotion a = MotionAt(list, -1, 0), b = MotionAt(list, 0, -1);
    NbMotion c = MotionAt(list, 16, -1);
    if (!c.avail) c = MotionAt(list, -1, -1);
    spatialRef_[list] = MinPositive(a.ref, MinPositive(b.ref, c.ref));
  }
  if (spatialRef_[0] < 0 && spatialRef_[1] < 0) {
    spatialRef_[0] = spatialRef_[1] = 0;
    directZero_ = true;
  }
  for (int list = 0; list < 2; ++list) {
    spatialMv_[list][0] = spatialMv_[list][1] = 0;
    if (spatialRef_[list] >= 0 && !directZero_) {
      const uint32_t saved = doneMask_;
      doneMask_ = 0;  // the macroblock's own partitions never serve its direct prediction
      Predict(list, spatialRef_[list], 0, 0, 16, 16, 0, 0, &spatialMv_[list][0], &spatialMv_[list][1]);
      doneMask_ = saved;
    }
  }
}

// Finds the motion at (xCol, yCol) in the first picture of list 1. The cases combine the current
// coding (field picture, frame or MBAFF macroblock) with the coding of that store, because
// macroblock addresses and line spacing differ between them. scale tells DeriveDirect how to
// convert the vertical vector. An intra block, or an address outside the stored motion, comes back
// with ref -1.
Parser::Col Parser::Colocated(int xCol, int yCol) const {
  Col col;
  const RefListEntry& first = Entry(1, 0);
  const FrameStore& s = stores_[first.refPicId >> 1];
  const int frameMbs = widthMbs_ * (in_.structure ? 2 * heightMbs_ : heightMbs_);
  const int w = widthMbs_;
  const bool curFieldMb = mbaff_ && mbs_[cur_].field;
  int colIndex = 0, yM = yCol;
  if (in_.structure != kFramePicture) {
    if (s.coding == 1) {  // field of a field pair
      colIndex = (first.parity == kBottomField ? frameMbs / 2 : 0) + cur_;
    } else if (s.coding == 0) {  // field of a frame
      colIndex = 2 * w * (cur_ / w) + (cur_ % w) + w * (yCol / 8);
      yM = (2 * yCol) % 16;
      col.scale = 1;
    } else {  // field of an MBAFF frame
      const int top = 2 * cur_;
      if (top + 1 >= static_cast<int>(s.motion.size())) return col;
      if (s.motion[top].field) {
        colIndex = top + (in_.structure == kBottomField ? 1 : 0);
      } else {
        colIndex = top + yCol / 8;
        yM = (2 * yCol) % 16;
        col.scale = 1;
      }
    }
  } else if (s.coding == 1) {  // frame macroblock against a field pair
    int parity;
    if (curFieldMb) {
      parity = cur_ & 1;
    } else {
      const int32_t poc = std::min(in_.topPoc, in_.bottomPoc);
      // Both fields cover the same area; the one whose order count is nearer to the current frame
      // is used, and the bottom field on a tie.
      parity = std::abs(s.topPoc - poc) < std::abs(s.bottomPoc - poc) ? 0 : 1;
    }
    const int half = frameMbs / 2;
    if (mbaff_) {
      colIndex = parity * half + cur_ / 2;
      if (!curFieldMb) {
        yM = 8 * (cur_ % 2) + 4 * (yCol / 8);
        col.scale = 2;
      }
    } else {
      colIndex = parity * half + w * (cur_ / (2 * w)) + (cur_ % w);
      yM = 8 * ((cur_ / w) % 2) + 4 * (yCol / 8);
      col.scale = 2;
    }
  } else if (!mbaff_ || s.coding == 0) {
    colIndex = cur_;
    if (mbaff_ && s.coding == 0 && curFieldMb) {
      // Not a case a conforming stream can hold (both frames share the SPS); treat as one to one.
      colIndex = cur_;
    }
  } else {  // MBAFF frame against an MBAFF frame
    const int top = 2 * (cur_ / 2);
    if (top + 1 >= static_cast<int>(s.motion.size())) return col;
    const bool colField = s.motion[top].field != 0;
    if (!curFieldMb) {
      if (!colField) {
        colIndex = cur_;
      } else {
        const int32_t poc = std::min(in_.topPoc, in_.bottomPoc);
        colIndex = top + (std::abs(s.topPoc - poc) < std::abs(s.bottomPoc - poc) ? 0 : 1);
        yM = 8 * (cur_ % 2) + 4 * (yCol / 8);
        col.scale = 2;
      }
    } else if (!colField) {
      colIndex = top + yCol / 8;
      yM = (2 * yCol) % 16;
      col.scale = 1;
    } else {
      colIndex = cur_;
    }
  }
  if (colIndex < 0 || colIndex >= static_cast<int>(s.motion.size())) return col;
  const StoredMotion& m = s.motion[colIndex];
  if (m.intra) return col;
  const int q = (yM / 8) * 2 + xCol / 8, b = (yM / 4) * 4 + xCol / 4;
  const int list = m.ref[0][q] >= 0 ? 0 : 1;
  col.ref = m.ref[list][q];
  col.mvx = m.mv[list][b][0];
  col.mvy = m.mv[list][b][1];
  col.pool = m.refId[list][q];
  // refLong carries the parity of the referenced picture; StoreMotion fills it from the list
  // entry.
  col.parity = m.refLong[list][q];
  return col;
}

// Derives direct motion for one quadrant, or for all four with -1, and marks the blocks in
// doneMask_. With 8x8 inference each quadrant takes its colocated motion from a corner block, at
// offset 0 or 12; otherwise each 4x4 block has its own. Both lists are written at once. Spatial
// mode relies on DeriveSpatialRefs having run for this macroblock.
void Parser::DeriveDirect(int quadrant) {
  const int q0 = quadrant < 0 ? 0 : quadrant, q1 = quadrant < 0 ? 4 : quadrant + 1;
  const bool inference = sps_.direct8x8InferenceFlag != 0;
  const int listBlock = ListBlock();
  const int l0Count = static_cast<int>(in_.lists->counts[listBlock]);
  for (int q = q0; q < q1; ++q) {
    const int qx = (q & 1) * 8, qy = (q >> 1) * 8;
    for (int sub = 0; sub < (inference ? 1 : 4); ++sub) {
      const int x = inference ? qx : qx + (sub & 1) * 4, y = inference ? qy : qy + (sub >> 1) * 4;
      const int size = inference ? 8 : 4;
      // The colocated block: the corner 4x4 block of the quadrant with 8x8 inference.
      const int xCol = inference ? (q & 1) * 12 : x, yCol = inference ? (q >> 1) * 12 : y;
      const Col col = Colocated(xCol, yCol);
      if (sh_.directSpatialMvPredFlag) {
        const RefListEntry& first = Entry(1, 0);
        // A colocated block that barely moves, by at most one unit each way on reference 0, makes
        // index 0 predict zero motion, provided the list 1 picture is short-term. Other indices
        // keep the macroblock's spatial vector.
        const bool colZero =
            !first.longTerm && col.ref == 0 && col.mvx >= -1 && col.mvx <= 1 && col.mvy >= -1 && col.mvy <= 1;
        for (int list = 0; list < 2; ++list) {
          const int ref = spatialRef_[list];
          int mvx = spatialMv_[list][0], mvy = spatialMv_[list][1];
          if (ref < 0 || directZero_ || (ref == 0 && colZero)) mvx = mvy = 0;
          SetMotion(list, x, y, size, size, ref, mvx, mvy);
        }
      } else {
        int refL0 = 0;
        int mvColX = col.mvx, mvColY = col.mvy;
        if (col.ref >= 0) {
          // The lowest index of list 0 that names the picture the colocated block referred to.
          const bool fieldTarget = in_.structure != kFramePicture || (mbaff_ && mbs_[cur_].field);
          int parity;
          // The stored reference has to be matched at the current level: a frame for a frame
          // macroblock, the field of the current parity when the colocated block referred to a
          // frame, or else the very field it referred to.
          if (!fieldTarget) {
            parity = kFramePicture;
          } else if (col.scale == 1 || col.parity == kFramePicture) {
            parity = in_.structure != kFramePicture ? in_.structure : ((cur_ & 1) ? kBottomField : kTopField);
          } else {
            parity = col.parity;
          }
          refL0 = -1;
          for (int i = 0; i < l0Count && refL0 < 0; ++i) {
            const RefListEntry& e = Entry(0, i);
            if ((e.refPicId >> 1) == (col.pool >> 1) && e.parity == parity) refL0 = i;
          }
          if (refL0 < 0) refL0 = 0;
        } else {
          mvColX = mvColY = 0;
        }
        // Vertical vectors count lines of their own structure, so a frame vector halves for a
        // field and a field vector doubles for a frame.
        if (col.scale == 1) mvColY = Half(mvColY);
        if (col.scale == 2) mvColY *= 2;
        const RefListEntry& e0 = Entry(0, refL0);
        const RefListEntry& e1 = Entry(1, 0);
        const int32_t cur = CurrentPoc();
        // The colocated vector is scaled by distance in output order. With order counts 0 for e0,
        // 2 for the current picture and 8 for e1, tb is 2, td 8, tx 2048 and dsf 64, a quarter of
        // 256. A colocated component of 40 then gives 10 for list 0 and 10 - 40 = -30 for list 1.
        const int tb = std::clamp(cur - e0.poc, -128, 127);
        const int td = std::clamp(e1.poc - e0.poc, -128, 127);
        int l0x, l0y, l1x, l1y;
        // Order-count distances are not used for a long-term reference, and a td of 0 cannot be a
        // divisor; the colocated vector is then taken as it is.
        if (e0.longTerm || td == 0) {
          l0x = mvColX;
          l0y = mvColY;
          l1x = l1y = 0;
        } else {
          const int tx = (16384 + std::abs(td / 2)) / td;
          const int dsf = std::clamp((tb * tx + 32) >> 6, -1024, 1023);
          l0x = (dsf * mvColX + 128) >> 8;
          l0y = (dsf * mvColY + 128) >> 8;
          l1x = l0x - mvColX;
          l1y = l0y - mvColY;
        }
        SetMotion(0, x, y, size, size, refL0, l0x, l0y);
        SetMotion(1, x, y, size, size, 0, l1x, l1y);
      }
      for (int by = y / 4; by < (y + size) / 4; ++by) {
        for (int bx = x / 4; bx < (x + size) / 4; ++bx) doneMask_ |= 1u << (by * 4 + bx);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// CABAC syntax elements (clause 9.3).

bool Parser::CabacSkipFlag(int mb) {
  // Locate works from cur_, so it is switched for the lookup: Run asks for the bottom macroblock's
  // flag while the top one is current. The context moves up one step for each neighbour that is
  // present and not skipped.
  const int saved = cur_;
  cur_ = mb;
  const int a = MbA(), b = MbB();
  cur_ = saved;
  const int inc = (a >= 0 && !mbs_[a].skip) + (b >= 0 && !mbs_[b].skip);
  return Decision((sh_.kind == kSliceB ? 24 : 11) + inc) != 0;
}

uint32_t Parser::CabacFieldFlag() {
  const int pair = cur_ / 2, col = pair % widthMbs_;
  const int left = col > 0 ? pair - 1 : -1, top = pair - widthMbs_;
  const int inc = (left >= 0 && PairAvailable(left) && mbs_[2 * left].field) +
                  (top >= 0 && PairAvailable(top) && mbs_[2 * top].field);
  return Decision(70 + inc);
}

// Intra mb_type of an I slice (offset 3) or the suffix in P and B slices (offsets 17 and 32).
int Parser::CabacMbTypeI(int offset, bool inISlice) {
  int b0;
  if (inISlice) {
    const int a = MbA(), b = MbB();
    const int inc = (a >= 0 && !(mbs_[a].intra && !mbs_[a].i16 && !mbs_[a].pcm)) +
                    (b >= 0 && !(mbs_[b].intra && !mbs_[b].i16 && !mbs_[b].pcm));
    b0 = Decision(offset + inc);
  } else {
    b0 = Decision(offset);
  }
  if (!b0) return 0;
  if (DecodeTerminate(&cabac_)) return 25;
  const int luma = Decision(offset + (inISlice ? 3 : 1));
  const int chromaAny = Decision(offset + (inISlice ? 4 : 2));
  int chroma = 0;
  if (chromaAny) chroma = 1 + Decision(offset + (inISlice ? 5 : 2));
  const int m0 = Decision(offset + (inISlice ? 6 : 3));
  const int m1 = Decision(offset + (inISlice ? 7 : 3));
  // Builds the 16x16 intra type, 1 to 24, from its parts. Luma 1, chroma 2 and prediction mode 2
  // give 1 + 2 + 8 + 12 = 23, and DecodeMacroblock takes the number apart again. 0 stands for
  // I_NxN and 25 for PCM.
  return 1 + (m0 * 2 + m1) + 4 * chroma + 12 * luma;
}

int Parser::CabacRefIdx(int list, int x, int y) {
  const bool curFrame = !(mbaff_ && mbs_[cur_].field);
  // A neighbour raises the context when its index is above 0. Skipped and direct blocks do not
  // count although they have an index, because theirs was inferred. Blocks of the current
  // macroblock are looked up here as well, so an index must be stored as soon as it is parsed.
  auto cond = [&](int xN, int yN) {
    const Neighbour n = Locate(xN, yN, 16, 16);
    if (n.mb < 0) return 0;
    const MbState& m = mbs_[n.mb];
    if (m.skip || m.intra) return 0;
    const int q = (n.y / 8) * 2 + n.x / 8;
    if (m.directMask & (1 << q)) return 0;
    const int ref = m.ref[list][q];
    if (ref < 0) return 0;
    if (mbaff_ && curFrame && m.field) return ref > 1 ? 1 : 0;
    return ref > 0 ? 1 : 0;
  };
  int value = 0;
  if (!Decision(54 + cond(x - 1, y) + 2 * cond(x, y - 1))) return 0;
  value = 1;
  if (!Decision(54 + 4)) return value;
  value = 2;
  while (Decision(54 + 5)) {
    if (++value > 63) return Fail(), 0;
  }
  return value;
}

// Exp-Golomb suffix of order k in bypass bins: each leading 1 adds 2^k and raises k, then k bits
// follow. For k 3 the bins 1 0 0101 give 8 + 5 = 13. The limit on k keeps the shifts within 32
// bits.
uint32_t Parser::UnaryExpGolombBypass(int k) {
  uint32_t value = 0;
  while (DecodeBypass(&cabac_)) {
    value += 1u << k;
    if (++k > 30) {
      Fail();
      return 0;
    }
  }
  while (k-- > 0) value += DecodeBypass(&cabac_) << k;
  return value;
}

// The context comes from the sum of the left and upper absolute differences: below 3, 3 to 32, or
// above 32. Sizes up to 8 are unary; from 9 on a bypass suffix of order 3 is added, so a suffix of
// 13 means 22. The sign comes last, and only for a non-zero value.
int Parser::CabacMvd(int list, int comp, int x, int y) {
  const bool curField = mbaff_ ? mbs_[cur_].field != 0 : false;
  auto absN = [&](int xN, int yN) {
    const Neighbour n = Locate(xN, yN, 16, 16);
    if (n.mb < 0) return 0;
    const MbState& m = mbs_[n.mb];
    if (m.skip || m.intra) return 0;
    int v = m.mvd[list][(n.y / 4) * 4 + n.x / 4][comp];
    if (comp == 1 && mbaff_ && n.mb != cur_) {
      if (!curField && m.field) v *= 2;
      if (curField && !m.field) v /= 2;
    }
    return v;
  };
  const int sum = absN(x - 1, y) + absN(x, y - 1);
  const int base = comp == 0 ? 40 : 47;
  const int inc = sum < 3 ? 0 : sum > 32 ? 2 : 1;
  if (!Decision(base + inc)) return 0;
  int prefix = 1;
  while (prefix < 9 && Decision(base + std::min(prefix + 2, 6))) prefix++;
  int value = prefix;
  if (prefix >= 9) value += static_cast<int>(UnaryExpGolombBypass(3));
  return DecodeBypass(&cabac_) ? -value : value;
}

// The context looks at the previous macroblock in decoding order, not at a spatial neighbour, so
// prevQpDelta_ is reset to 0 by macroblocks that send no delta. The unary count alternates in
// sign: 1, 2, 3, 4 mean 1, -1, 2, -2.
int Parser::CabacQpDelta() {
  const int inc = (lastDecoded_ >= 0 && prevQpDelta_ != 0) ? 1 : 0;
  if (!Decision(60 + inc)) return 0;
  int k = 1;
  if (Decision(62)) {
    k = 2;
    while (Decision(63)) {
      if (++k > 2 * (26 + qpBdOffset_ / 2) + 1) return Fail(), 0;
    }
  }
  return (k & 1) ? (k + 1) / 2 : -(k / 2);
}

// ---------------------------------------------------------------------------------------------------------
// Macroblock layer.

bool Parser::ReadMbType(int* type) {
  const int kind = sh_.kind;
  if (!cabacMode_) {
    const uint32_t v = Ue();
    const uint32_t limit = kind == kSliceI ? 25 : kind == kSliceP ? 30 : 48;
    if (v > limit) return Fail();
    *type = static_cast<int>(v);
    return true;
  }
  if (kind == kSliceI) {
    *type = CabacMbTypeI(3, true);
  } else if (kind == kSliceP) {
    if (!Decision(14)) {
      if (!Decision(15)) {
        *type = Decision(16) ? 3 : 0;
      } else {
        *type = Decision(17) ? 1 : 2;
      }
    } else {
      *type = 5 + CabacMbTypeI(17, false);
    }
  } else {
    const int a = MbA(), b = MbB();
    const int inc =
        (a >= 0 && !mbs_[a].skip && !mbs_[a].direct16) + (b >= 0 && !mbs_[b].skip && !mbs_[b].direct16);
    if (!Decision(27 + inc)) {
      *type = 0;
    } else if (!Decision(27 + 3)) {
      *type = 1 + Decision(27 + 5);
    } else {
      const int b2 = Decision(27 + 4);
      const int b3 = Decision(27 + 5), b4 = Decision(27 + 5), b5 = Decision(27 + 5);
      const int bits = (b3 << 2) | (b4 << 1) | b5;
      if (!b2) {
        *type = 3 + bits;
      } else if (bits == 5) {
        *type = 23 + CabacMbTypeI(32, false);
      } else if (bits == 6) {
        *type = 11;
      } else if (bits == 7) {
        *type = 22;
      } else {
        *type = 12 + ((bits << 1) | Decision(27 + 5));
      }
    }
  }
  return !failed_;
}

bool Parser::ReadIntraModes() {
  MbState& m = mbs_[cur_];
  const bool eight = m.nxn8;
  const int count = m.i16 ? 0 : eight ? 4 : 16;
  for (int i = 0; i < count; ++i) {
    int prevFlag, rem = 0;
    if (cabacMode_) {
      prevFlag = Decision(68);
      if (!prevFlag) rem = Decision(69) | (Decision(69) << 1) | (Decision(69) << 2);
    } else {
      prevFlag = Bit();
      if (!prevFlag) rem = Bits(3);
    }
    // Block position of this 4x4 or 8x8 block.
    const int raster = eight ? (i & 1) * 2 + (i >> 1) * 8 : kBlkRaster[i];
    const int bx = raster % 4, by = raster / 4;
    // Mode 2, DC, stands in for a neighbour without 4x4 or 8x8 modes. A missing neighbour, or an
    // inter one under constrained intra prediction, goes further: dcOnly then forces the
    // prediction to DC whatever the other side holds.
    auto modeOf = [&](int xN, int yN, bool isA, bool* dcOnly) {
      const Neighbour n = Locate(xN, yN, 16, 16);
      if (n.mb < 0) {
        *dcOnly = true;
        return 2;
      }
      const MbState& nb = mbs_[n.mb];
      if (!nb.intra && pps_.constrainedIntraPredFlag) {
        *dcOnly = true;
        return 2;
      }
      if (!nb.intra || nb.i16 || nb.pcm) return 2;
      int nbx = n.x / 4, nby = n.y / 4;
      if (eight && !nb.nxn8) {
        // The 4x4 block n of an I_4x4 neighbour's 8x8 block that stands for it (clause 8.3.2.1): n = 2
        // above; n = 1 to the left, but n = 3 for luma8x8BlkIdx 2 of a frame macroblock beside a field
        // pair in an MBAFF frame, whose left sample lies in the lower half of that 8x8 block.
        const bool lower = isA && i == 2 && mbaff_ && !mbs_[cur_].field && nb.field;
        nbx = (nbx & ~1) + (isA ? 1 : 0);
        nby = (nby & ~1) + (isA ? (lower ? 1 : 0) : 1);
      }
      return static_cast<int>(nb.intraModes[nby * 4 + nbx]);
    };
    bool dcOnly = false;
    const int modeA = modeOf(bx * 4 - 1, by * 4, true, &dcOnly);
    const int modeB = modeOf(bx * 4, by * 4 - 1, false, &dcOnly);
    const int pred = dcOnly ? 2 : std::min(modeA, modeB);
    // rem never codes the predicted mode, so values from there on shift up by one: with a
    // prediction of 2, rem 1 is mode 1 and rem 2 is mode 3.
    const int mode = prevFlag ? pred : (rem < pred ? rem : rem + 1);
    if (eight) {
      for (int k : {0, 1, 4, 5}) m.intraModes[raster + k] = static_cast<int8_t>(mode);
    } else {
      m.intraModes[raster] = static_cast<int8_t>(mode);
    }
    intraNxN_[i] = static_cast<uint8_t>(mode);
  }
  if (chromaType_ == 1 || chromaType_ == 2) {
    int mode;
    if (cabacMode_) {
      const int a = MbA(), b = MbB();
      auto cond = [&](int n) {
        return n >= 0 && mbs_[n].intra && !mbs_[n].pcm && mbs_[n].chromaMode != 0 ? 1 : 0;
      };
      mode = 0;
      if (Decision(64 + cond(a) + cond(b))) {
        mode = 1;
        if (Decision(67)) mode = 2 + Decision(67);
      }
    } else {
      const uint32_t v = Ue();
      if (v > 3) return Fail();
      mode = static_cast<int>(v);
    }
    m.chromaMode = static_cast<uint8_t>(mode);
  }
  return !failed_;
}

bool Parser::ReadInterPrediction() {
  MbState& m = mbs_[cur_];
  const bool isB = sh_.kind == kSliceB;
  const int refCount[2] = {sh_.numRefIdxL0Active * (mbaff_ && m.field ? 2 : 1),
                           sh_.numRefIdxL1Active * (mbaff_ && m.field ? 2 : 1)};
  auto readRef = [&](int list, int x, int y) -> int {
    const int max = refCount[list] - 1;
    if (max <= 0) return 0;
    int v;
    if (cabacMode_) {
      v = CabacRefIdx(list, x, y);
    } else if (max == 1) {
      // With two choices the index is a single inverted bit: 1 means index 0.
      v = 1 - static_cast<int>(Bit());
    } else {
      v = static_cast<int>(Ue());
    }
    if (v > max) {
      Fail();
      return 0;
    }
    return v;
  };
  auto readMvd = [&](int list, int x, int y, int w, int h, int* dx, int* dy) {
    if (cabacMode_) {
      *dx = CabacMvd(list, 0, x, y);
      *dy = CabacMvd(list, 1, x, y);
    } else {
      *dx = Se();
      *dy = Se();
    }
    // CabacMvd needs these magnitudes for later contexts. Its highest threshold is a sum above 32,
    // so the cap of 127 changes no context, not even when halved to 63 for a field macroblock.
    const uint8_t ax = static_cast<uint8_t>(std::min(std::abs(*dx), 127));
    const uint8_t ay = static_cast<uint8_t>(std::min(std::abs(*dy), 127));
    for (int by = y / 4; by < (y + h) / 4; ++by) {
      for (int bx = x / 4; bx < (x + w) / 4; ++bx) {
        m.mvd[list][by * 4 + bx][0] = ax;
        m.mvd[list][by * 4 + bx][1] = ay;
      }
    }
  };
  if (partShape_ != 3) {
    const int parts = partShape_ == 0 ? 1 : 2;
    const int w = partShape_ == 2 ? 8 : 16, h = partShape_ == 1 ? 8 : 16;
    int refs[2][2] = {{-1, -1}, {-1, -1}};
    // The syntax sends the indices of list 0, then those of list 1, then the vector differences in
    // the same order. Each index is stored at once, with a zero vector, so that the context of the
    // next one sees it.
    for (int list = 0; list < 2; ++list) {
      for (int p = 0; p < parts; ++p) {
        const int x = partShape_ == 2 ? 8 * p : 0, y = partShape_ == 1 ? 8 * p : 0;
        if (partPred_[p] & (1 << list)) {
          refs[list][p] = readRef(list, x, y);
          SetMotion(list, x, y, w, h, refs[list][p], 0, 0);
        } else {
          SetMotion(list, x, y, w, h, -1, 0, 0);
        }
      }
    }
    for (int list = 0; list < 2; ++list) {
      for (int p = 0; p < parts; ++p) {
        const int x = partShape_ == 2 ? 8 * p : 0, y = partShape_ == 1 ? 8 * p : 0;
        if (!(partPred_[p] & (1 << list))) continue;
        int dx, dy, px, py;
        readMvd(list, x, y, w, h, &dx, &dy);
        doneMask_ = 0;
        // Only partitions before p may act as neighbours: 0x00FF is the upper two block rows for
        // 16x8, 0x3333 the left two columns for 8x16. Without the mask the first partition could
        // see the second, which already holds its index but not its vector.
        for (int q = 0; q < p; ++q) doneMask_ |= partShape_ == 1 ? 0x00FFu : 0x3333u;
        Predict(list, refs[list][p], x, y, w, h, partShape_, p, &px, &py);
        SetMotion(list, x, y, w, h, refs[list][p], px + dx, py + dy);
      }
    }
    doneMask_ = 0xFFFF;
    return !failed_;
  }
  // Sub-macroblocks.
  for (int q = 0; q < 4; ++q) {
    uint32_t v;
    if (cabacMode_) {
      if (!isB) {
        v = Decision(21) ? 0 : !Decision(22) ? 1 : Decision(23) ? 2 : 3;
      } else if (!Decision(36)) {
        v = 0;
      } else if (!Decision(37)) {
        v = 1 + Decision(39);
      } else if (Decision(38)) {
        if (Decision(39)) {
          v = 11 + Decision(39);
        } else {
          v = 7 + (Decision(39) << 1);
          v += Decision(39);
        }
      } else {
        v = 3 + (Decision(39) << 1);
        v += Decision(39);
      }
    } else {
      v = Ue();
    }
    if (v > (isB ? 12u : 3u)) return Fail();
    subType_[q] = static_cast<uint8_t>(v);
  }
  const SubType* types = isB ? kSubB : kSubP;
  int refs[2][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}};
  bool anyDirect = false;
  for (int q = 0; q < 4; ++q) {
    if (isB && subType_[q] == 0) {
      m.directMask |= static_cast<uint8_t>(1 << q);
      anyDirect = true;
    }
  }
  for (int list = 0; list < 2; ++list) {
    for (int q = 0; q < 4; ++q) {
      const int x = (q & 1) * 8, y = (q >> 1) * 8;
      if (m.directMask & (1 << q)) continue;
      if (types[subType_[q]].pred & (1 << list)) {
        refs[list][q] = ref0Only_ ? 0 : readRef(list, x, y);
        SetMotion(list, x, y, 8, 8, refs[list][q], 0, 0);
      } else {
        SetMotion(list, x, y, 8, 8, -1, 0, 0);
      }
    }
  }
  if (anyDirect && sh_.directSpatialMvPredFlag) DeriveSpatialRefs();
  doneMask_ = 0;
  // Direct quadrants and the vectors of the others, quadrant by quadrant in decoding order; both lists'
  // mvds of a quadrant come list by list over all quadrants in the syntax, so derive per list.
  for (int list = 0; list < 2; ++list) {
    doneMask_ = 0;
    for (int q = 0; q < 4; ++q) {
      const int qx = (q & 1) * 8, qy = (q >> 1) * 8;
      if (m.directMask & (1 << q)) {
        // DeriveDirect fills both lists during the list 0 pass. The list 1 pass only marks the
        // quadrant as known, because the mask was cleared and later quadrants use this one as a
        // neighbour.
        if (list == 0) {
          DeriveDirect(q);
        } else {
          for (int k : {0, 1, 4, 5}) doneMask_ |= 1u << ((qy / 4) * 4 + qx / 4 + k);
        }
        continue;
      }
      const SubType& t = types[subType_[q]];
      for (int s = 0; s < t.parts; ++s) {
        const int x = qx + (t.w == 8 ? 0 : (s % (8 / t.w)) * t.w);
        const int y = qy + (t.h == 8 ? 0 : (t.w == 8 ? s : s / (8 / t.w)) * t.h);
        if (t.pred & (1 << list)) {
          int dx, dy, px, py;
          readMvd(list, x, y, t.w, t.h, &dx, &dy);
          Predict(list, refs[list][q], x, y, t.w, t.h, 0, 0, &px, &py);
          SetMotion(list, x, y, t.w, t.h, refs[list][q], px + dx, py + dy);
        }
        for (int by = y / 4; by < (y + t.h) / 4; ++by) {
          for (int bx = x / 4; bx < (x + t.w) / 4; ++bx) doneMask_ |= 1u << (by * 4 + bx);
        }
      }
    }
  }
  doneMask_ = 0xFFFF;
  return !failed_;
}

// Expected coefficient count of a block, which selects the coeff_token table: the rounded mean of
// the left and upper counts, the one that exists, or 0. Counts 3 and 4 give 4. Blocks of this
// macroblock are looked up too, so totalCoeff must be stored as each block is read.
int Parser::TotalCoeffPrediction(int comp, int blk) {
  // blk: raster 4x4 position for luma; chroma block index for chroma.
  int x, y, maxW = 16, maxH = 16;
  if (comp == 0) {
    x = (blk % 4) * 4;
    y = (blk / 4) * 4;
  } else {
    x = (blk % 2) * 4;
    y = (blk / 2) * 4;
    maxW = 8;
    maxH = chromaType_ == 2 ? 16 : 8;
  }
  auto count = [&](int xN, int yN, bool* avail) {
    const Neighbour n = Locate(xN, yN, maxW, maxH);
    if (n.mb < 0) {
      *avail = false;
      return 0;
    }
    *avail = true;
    const MbState& m = mbs_[n.mb];
    if (m.pcm) return 16;
    if (m.skip) return 0;
    const int b = comp == 0 ? (n.y / 4) * 4 + n.x / 4 : (n.y / 4) * 2 + n.x / 4;
    return static_cast<int>(m.totalCoeff[comp][b]);
  };
  bool availA, availB;
  const int nA = count(x - 1, y, &availA), nB = count(x, y - 1, &availB);
  if (availA && availB) return (nA + nB + 1) >> 1;
  if (availA) return nA;
  if (availB) return nB;
  return 0;
}

bool Parser::ReadCavlcBlock(int nC, int16_t* coeffs, int start, int end, int maxCoeff, int* total) {
  const int table = nC == -1 ? 4 : nC == -2 ? 5 : nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
  // coeff_token.
  int totalCoeff = -1, trailingOnes = 0;
  for (int len = 1; len <= 16 && totalCoeff < 0; ++len) {
    // Compare against codes of this length without consuming: peek via a copy of the reader.
    BitReader peek = *in_.reader;
    // Lengths are tried from short to long on a copy of the reader. The codes are prefix-free, so
    // the first match is the right one, and only then does the real reader advance.
    const uint32_t bits = ReadBits(&peek, len);
    for (int tc = 0; tc <= 16 && totalCoeff < 0; ++tc) {
      for (int t1 = 0; t1 < 4; ++t1) {
        const h264::VlcCode& code = h264::kCoeffToken[table][tc][t1];
        if (code.length == len && code.bits == bits) {
          totalCoeff = tc;
          trailingOnes = t1;
          *in_.reader = peek;
          break;
        }
      }
    }
  }
  if (totalCoeff < 0 || totalCoeff > maxCoeff) return Fail();
  *total = totalCoeff;
  if (totalCoeff == 0) return true;
  int levels[16];
  int suffixLength = (totalCoeff > 10 && trailingOnes < 3) ? 1 : 0;
  for (int i = 0; i < totalCoeff; ++i) {
    if (i < trailingOnes) {
      levels[i] = Bit() ? -1 : 1;
      continue;
    }
    int prefix = 0;
    while (!Bit()) {
      if (++prefix > 32 || !BitReaderOk(in_.reader)) return Fail();
    }
    // levelCode folds sign and size into one number: the prefix gives the coarse part and the
    // suffix the low bits, while prefixes from 14 on are escapes with longer suffixes or added
    // offsets. Past the first level, suffixLength 1, prefix 3 and suffix 1 give code 7, which is
    // level -4.
    int levelCode = (std::min(15, prefix) << suffixLength);
    int suffixSize = suffixLength;
    if (prefix == 14 && suffixLength == 0) suffixSize = 4;
    if (prefix >= 15) suffixSize = prefix - 3;
    if (suffixLength > 0 || prefix >= 14) {
      if (suffixSize > 0) levelCode += static_cast<int>(Bits(suffixSize));
    }
    if (prefix >= 15 && suffixLength == 0) levelCode += 15;
    if (prefix >= 16) levelCode += (1 << (prefix - 3)) - 4096;
    // With fewer than three trailing ones the first other level cannot be 1 or -1, as it would
    // have been counted among them; the code skips those two values.
    if (i == trailingOnes && trailingOnes < 3) levelCode += 2;
    levels[i] = (levelCode % 2 == 0) ? (levelCode + 2) >> 1 : (-levelCode - 1) >> 1;
    if (suffixLength == 0) suffixLength = 1;
    if (std::abs(levels[i]) > (3 << (suffixLength - 1)) && suffixLength < 6) suffixLength++;
  }
  int zerosLeft = 0;
  if (totalCoeff < end - start + 1) {
    const h264::VlcCode* codes;
    int codeCount;
    if (maxCoeff == 4) {
      codes = h264::kTotalZerosChromaDc420[totalCoeff - 1];
      codeCount = 4;
    } else if (maxCoeff == 8) {
      codes = h264::kTotalZerosChromaDc422[totalCoeff - 1];
      codeCount = 8;
    } else {
      codes = h264::kTotalZeros4x4[totalCoeff - 1];
      codeCount = 16;
    }
    zerosLeft = -1;
    for (int len = 1; len <= 9 && zerosLeft < 0; ++len) {
      BitReader peek = *in_.reader;
      const uint32_t bits = ReadBits(&peek, len);
      for (int z = 0; z < codeCount; ++z) {
        if (codes[z].length == len && codes[z].bits == bits) {
          zerosLeft = z;
          *in_.reader = peek;
          break;
        }
      }
    }
    if (zerosLeft < 0) return Fail();
  }
  if (zerosLeft + totalCoeff > end - start + 1) return Fail();
  int runs[16];
  for (int i = 0; i < totalCoeff - 1; ++i) {
    runs[i] = 0;
    if (zerosLeft > 0) {
      const h264::VlcCode* codes = h264::kRunBefore[std::min(zerosLeft, 7) - 1];
      int run = -1;
      for (int len = 1; len <= 11 && run < 0; ++len) {
        BitReader peek = *in_.reader;
        const uint32_t bits = ReadBits(&peek, len);
        for (int r = 0; r < 15; ++r) {
          if (codes[r].length == len && codes[r].bits == bits) {
            run = r;
            *in_.reader = peek;
            break;
          }
        }
      }
      if (run < 0 || run > zerosLeft) return Fail();
      runs[i] = run;
      zerosLeft -= run;
    }
  }
  // The lowest coefficient gets the zeros that are left. Levels 1, -1, 4 with two zeros and runs
  // 1, 0 leave 1 for the last, and the loop puts 4 at position 1, -1 at 2 and 1 at 4. coeffs must
  // come in zeroed, as the gaps are not written.
  runs[totalCoeff - 1] = zerosLeft;
  int pos = -1;
  for (int i = totalCoeff - 1; i >= 0; --i) {
    pos += runs[i] + 1;
    coeffs[start + pos] = static_cast<int16_t>(std::clamp(levels[i], -32768, 32767));
  }
  return true;
}

// Context increment of the coded block flag, left plus twice above. A missing neighbour counts as
// coded for an intra macroblock and as empty for an inter one. Blocks inside this macroblock are
// looked up too, so ReadResidual sets each cbf bit before it reads the next block.
int Parser::CbfContext(int cat, int comp, int blk) {
  // blk: raster luma 4x4, or chroma block index.
  const bool curIntra = mbs_[cur_].intra != 0;
  auto cond = [&](int xN, int yN, int maxW, int maxH) {
    const Neighbour n = Locate(xN, yN, maxW, maxH);
    if (n.mb < 0) return curIntra ? 1 : 0;
    const MbState& m = mbs_[n.mb];
    if (m.pcm) return 1;
    if (m.skip) return 0;
    int bit;
    if (cat == 0) {
      bit = kCbfLumaDc;
    } else if (cat == 3) {
      bit = kCbfDc[comp - 1];
    } else if (cat == 4) {
      bit = kCbfAc[comp - 1] + (n.y / 4) * 2 + n.x / 4;
    } else {
      bit = (n.y / 4) * 4 + n.x / 4;
    }
    return static_cast<int>((m.cbf >> bit) & 1);
  };
  int a, b;
  if (cat == 0 || cat == 3) {
    a = cond(-1, 0, 16, 16);
    b = cond(0, -1, 16, 16);
  } else if (cat == 4) {
    const int maxH = chromaType_ == 2 ? 16 : 8;
    const int x = (blk % 2) * 4, y = (blk / 2) * 4;
    a = cond(x - 1, y, 8, maxH);
    b = cond(x, y - 1, 8, maxH);
  } else {
    const int x = (blk % 4) * 4, y = (blk / 4) * 4;
    a = cond(x - 1, y, 16, 16);
    b = cond(x, y - 1, 16, 16);
  }
  return a + 2 * b;
}

// cat selects the block kind: 0 luma DC, 1 luma AC of 16x16 intra, 2 luma 4x4, 3 chroma DC, 4
// chroma AC, 5 luma 8x8. Kind 5 reads no coded flag and counts as coded, because the block pattern
// has already announced it. Next come the map of non-zero positions and then the levels. Only
// non-zero levels are written, so coeffs must start zeroed.
bool Parser::ReadCabacBlock(int cat, int cbfInc, int16_t* coeffs, int maxCoeff, bool* coded) {
  static constexpr int kCbfOffset[5] = {0, 4, 8, 12, 16};
  static constexpr int kSigOffset[6] = {0, 15, 29, 44, 47, 0};
  static constexpr int kAbsOffset[6] = {0, 10, 20, 30, 39, 0};
  const bool field = in_.structure != kFramePicture || (mbaff_ && mbs_[cur_].field);
  *coded = true;
  if (cat != 5) {
    if (!Decision(85 + kCbfOffset[cat] + cbfInc)) {
      *coded = false;
      return true;
    }
  }
  int sigBase, lastBase, absBase;
  if (cat == 5) {
    sigBase = field ? 436 : 402;
    lastBase = field ? 451 : 417;
    absBase = 426;
  } else {
    sigBase = (field ? 277 : 105) + kSigOffset[cat];
    lastBase = (field ? 338 : 166) + kSigOffset[cat];
    absBase = 227 + kAbsOffset[cat];
  }
  const int numC8x8 = chromaType_ == 2 ? 2 : 1;
  int sig[64];
  int count = 0;
  int i = 0;
  for (; i < maxCoeff - 1; ++i) {
    int sigInc, lastInc;
    if (cat == 5) {
      sigInc = field ? h264::kSignificant8x8Field[i] : h264::kSignificant8x8Frame[i];
      lastInc = h264::kLastSignificant8x8[i];
    } else if (cat == 3) {
      sigInc = lastInc = std::min(i / numC8x8, 2);
    } else {
      sigInc = lastInc = i;
    }
    if (Decision(sigBase + sigInc)) {
      sig[count++] = i;
      if (Decision(lastBase + lastInc)) break;
    }
  }
  // Reaching the end without a last flag means that the final position holds a coefficient; the
  // stream sends nothing for it.
  if (i == maxCoeff - 1) sig[count++] = maxCoeff - 1;
  int eq1 = 0, gt1 = 0;
  // Levels come from the last position back, and the contexts follow what was seen: inc0 rises
  // with the number of ones until a larger level appears and is 0 from then on, while incN rises
  // with the number of larger levels.
  for (int k = count - 1; k >= 0; --k) {
    const int inc0 = gt1 != 0 ? 0 : std::min(4, 1 + eq1);
    int value = 1;
    if (Decision(absBase + inc0)) {
      const int incN = 5 + std::min(4 - (cat == 3 ? 1 : 0), gt1);
      int prefix = 1;
      while (prefix < 14 && Decision(absBase + incN)) prefix++;
      value = prefix + 1;
      if (prefix >= 14) value += static_cast<int>(UnaryExpGolombBypass(0));
      gt1++;
    } else {
      eq1++;
    }
    const int level = DecodeBypass(&cabac_) ? -value : value;
    coeffs[sig[k]] = static_cast<int16_t>(std::clamp(level, -32768, 32767));
  }
  return !failed_;
}

// Reads one block into `coeffs` in coding order (start..end of maxCoeff positions).
bool Parser::ReadResidualBlock(int cat, int blk, int comp, int16_t* coeffs, int start, int end, int maxCoeff,
                               int* total) {
  if (!cabacMode_) {
    int nC;
    if (cat == 3) {
      nC = chromaType_ == 2 ? -2 : -1;
    } else {
      nC = TotalCoeffPrediction(comp, blk);
    }
    return ReadCavlcBlock(nC, coeffs, start, end, maxCoeff, total);
  }
  // For CABAC total is just 0 or 1, coded or not; true counts matter only to the CAVLC table
  // choice.
  bool coded;
  if (!ReadCabacBlock(cat, cat == 5 ? 0 : CbfContext(cat, comp, blk), coeffs, maxCoeff, &coded)) return false;
  *total = coded ? 1 : 0;
  return true;
}

// Reads the announced blocks into luma_ and chroma_ and undoes the scan, in the order luma DC,
// luma by quadrant, chroma DC, chroma AC. Luma slots hold 16 values per block in coding order, so
// quadrant q starts at 64 * q for 4x4 and 8x8 transforms alike. Blocks that are not announced stay
// zero from the clearing here.
bool Parser::ReadResidual() {
  MbState& m = mbs_[cur_];
  const bool field = in_.structure != kFramePicture || (mbaff_ && m.field);
  const uint8_t* scan4 = field ? h264::kField4x4 : h264::kZigzag4x4;
  const uint8_t* scan8 = field ? h264::kField8x8 : h264::kZigzag8x8;
  std::memset(luma_, 0, sizeof(luma_));
  std::memset(chroma_, 0, sizeof(chroma_));
  const int cbpLuma = m.cbp & 15, cbpChroma = m.cbp >> 4;
  if (m.i16) {
    int16_t dc[16] = {};
    int total = 0;
    if (!ReadResidualBlock(0, 0, 0, dc, 0, 15, 16, &total)) return false;
    if (cabacMode_ && total) m.cbf |= uint64_t{1} << kCbfLumaDc;
    // Inverse scan, then the inverse Hadamard transform of the DC matrix (clause 8.5.10).
    int c[16] = {}, t[16], f[16];
    for (int k = 0; k < 16; ++k) c[scan4[k]] = dc[k];
    for (int r = 0; r < 4; ++r) {
      const int* row = c + 4 * r;
      t[4 * r + 0] = row[0] + row[1] + row[2] + row[3];
      t[4 * r + 1] = row[0] + row[1] - row[2] - row[3];
      t[4 * r + 2] = row[0] - row[1] - row[2] + row[3];
      t[4 * r + 3] = row[0] - row[1] + row[2] - row[3];
    }
    for (int col = 0; col < 4; ++col) {
      const int a = t[col], b = t[4 + col], cc = t[8 + col], d = t[12 + col];
      f[col] = a + b + cc + d;
      f[4 + col] = a + b - cc - d;
      f[8 + col] = a - b - cc + d;
      f[12 + col] = a - b + cc - d;
    }
    for (int raster = 0; raster < 16; ++raster) {
      // The transform works on blocks in raster layout, and kBlkRaster turns a raster position
      // into its coding-order slot: raster 2 goes to slot 4. The value becomes coefficient 0 of
      // that slot, transformed but not scaled.
      luma_[16 * kBlkRaster[raster]] = static_cast<int16_t>(std::clamp(f[raster], -32768, 32767));
    }
  }
  for (int q = 0; q < 4; ++q) {
    if (!(cbpLuma & (1 << q))) continue;
    if (m.transform8x8 && cabacMode_) {
      int16_t block[64] = {};
      int total = 0;
      if (!ReadResidualBlock(5, 0, 0, block, 0, 63, 64, &total)) return false;
      for (int k = 0; k < 64; ++k) luma_[64 * q + scan8[k]] = block[k];
      // No coded flag was read for the 8x8 block, so its four 4x4 bits are set here for the
      // contexts of neighbours that use 4x4 blocks.
      for (int k : {0, 1, 4, 5}) {
        const int raster = (q & 1) * 2 + (q >> 1) * 8 + k;
        m.cbf |= uint64_t{1} << raster;
      }
      continue;
    }
    int16_t eight[64] = {};
    for (int s = 0; s < 4; ++s) {
      const int blkIdx = 4 * q + s, raster = kBlkRaster[blkIdx];
      int16_t block[16] = {};
      int total = 0;
      if (m.i16) {
        if (!ReadResidualBlock(1, raster, 0, block, 0, 14, 15, &total)) return false;
        for (int k = 0; k < 15; ++k) {
          if (block[k]) luma_[16 * blkIdx + scan4[k + 1]] = block[k];
        }
      } else {
        if (!ReadResidualBlock(2, raster, 0, block, 0, 15, 16, &total)) return false;
        if (m.transform8x8) {
          // CAVLC sends an 8x8 block as four interleaved 4x4 blocks: coefficient k of block s is
          // number 4 * k + s in 8x8 scan order.
          for (int k = 0; k < 16; ++k) eight[4 * k + s] = block[k];
        } else {
          for (int k = 0; k < 16; ++k) luma_[16 * blkIdx + scan4[k]] = block[k];
        }
      }
      m.totalCoeff[0][raster] = static_cast<uint8_t>(total);
      if (cabacMode_ && total) m.cbf |= uint64_t{1} << raster;
    }
    if (m.transform8x8) {
      for (int k = 0; k < 64; ++k) luma_[64 * q + scan8[k]] = eight[k];
    }
  }
  if (chromaType_ != 1 && chromaType_ != 2) return true;
  const int numBlocks = chromaType_ == 2 ? 8 : 4;
  if (cbpChroma & 3) {
    for (int comp = 0; comp < 2; ++comp) {
      int16_t dc[8] = {};
      int total = 0;
      if (!ReadResidualBlock(3, 0, comp + 1, dc, 0, numBlocks - 1, numBlocks, &total)) return false;
      if (cabacMode_ && total) m.cbf |= uint64_t{1} << kCbfDc[comp];
      int f[8];
      if (chromaType_ == 1) {
        // c = [[dc0, dc1], [dc2, dc3]]; f = H c H (clause 8.5.11.1).
        f[0] = dc[0] + dc[1] + dc[2] + dc[3];
        f[1] = dc[0] - dc[1] + dc[2] - dc[3];
        f[2] = dc[0] + dc[1] - dc[2] - dc[3];
        f[3] = dc[0] - dc[1] - dc[2] + dc[3];
      } else {
        // The 4x2 matrix from the chroma DC scan of 4:2:2, then A c B.
        static constexpr int kScan422[8] = {0, 2, 1, 5, 3, 6, 4, 7};  // c[row][col] = dc[kScan422[2row+col]]
        int c[4][2];
        for (int r = 0; r < 4; ++r) {
          for (int col = 0; col < 2; ++col) c[r][col] = dc[kScan422[2 * r + col]];
        }
        static constexpr int kA[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
        for (int r = 0; r < 4; ++r) {
          int t0 = 0, t1 = 0;
          for (int k = 0; k < 4; ++k) {
            t0 += kA[r][k] * c[k][0];
            t1 += kA[r][k] * c[k][1];
          }
          f[2 * r] = t0 + t1;
          f[2 * r + 1] = t0 - t1;
        }
      }
      for (int b = 0; b < numBlocks; ++b) {
        chroma_[comp][16 * b] = static_cast<int16_t>(std::clamp(f[b], -32768, 32767));
      }
    }
  }
  if (cbpChroma & 2) {
    for (int comp = 0; comp < 2; ++comp) {
      for (int b = 0; b < numBlocks; ++b) {
        int16_t block[16] = {};
        int total = 0;
        if (!ReadResidualBlock(4, b, comp + 1, block, 0, 14, 15, &total)) return false;
        for (int k = 0; k < 15; ++k) {
          if (block[k]) chroma_[comp][16 * b + scan4[k + 1]] = block[k];
        }
        m.totalCoeff[comp + 1][b] = static_cast<uint8_t>(total);
        if (cabacMode_ && total) m.cbf |= uint64_t{1} << (kCbfAc[comp] + b);
      }
    }
  }
  return true;
}

bool Parser::ReadPcm() {
  BitReader* r = in_.reader;
  // After the terminating bin the arithmetic decoder has read exactly the encoder's flushed bits, so the
  // alignment bits follow directly.
  while (!ByteAligned(r)) {
    if (Bit() != 0 && !cabacMode_) return Fail();
  }
  const int depthY = sps_.bitDepthLuma, depthC = sps_.bitDepthChroma;
  for (int i = 0; i < 256; ++i) pcmDeep_[0][i] = static_cast<uint16_t>(Bits(depthY));
  const int chromaSamples = chromaType_ == 0 ? 0 : chromaType_ == 1 ? 64 : chromaType_ == 2 ? 128 : 256;
  for (int comp = 1; comp <= 2; ++comp) {
    for (int i = 0; i < chromaSamples; ++i) pcmDeep_[comp][i] = static_cast<uint16_t>(Bits(depthC));
  }
  if (!BitReaderOk(r)) return Fail();
  // The samples bypass the arithmetic coder, so the engine starts anew behind them; the contexts
  // keep their state.
  if (cabacMode_) StartCabac(&cabac_, r);
  return true;
}

// Reads or infers everything about one macroblock. The order is that of the syntax: type, modes or
// motion, block pattern, transform flag of inter macroblocks, QP delta, levels. Run must have set
// the field flag before, as neighbour lookups and the choice of lists depend on it.
bool Parser::DecodeMacroblock(bool skipped) {
  MbState& m = mbs_[cur_];
  const bool isB = sh_.kind == kSliceB;
  // The field flag survives the reset; the rest returns to defaults, and the slice number marks
  // the macroblock as part of this slice.
  const int field = m.field;
  m = MbState{};
  m.field = static_cast<uint8_t>(field);
  m.slice = in_.sliceNum;
  std::memset(m.intraModes, -1, sizeof(m.intraModes));
  for (auto& list : m.ref) std::fill(list, list + 4, int8_t{-1});
  doneMask_ = 0;
  std::memset(luma_, 0, sizeof(luma_));
  std::memset(chroma_, 0, sizeof(chroma_));
  partShape_ = 0;
  partPred_[0] = partPred_[1] = 0;
  ref0Only_ = false;
  if (skipped) {
    m.skip = 1;
    m.qp = qp_;
    if (isB) {
      m.direct16 = 1;
      m.directMask = 15;
      m.mbType = kSkippedMbType;
      if (sh_.directSpatialMvPredFlag) DeriveSpatialRefs();
      DeriveDirect(-1);
    } else {
      m.mbType = kSkippedMbType;
      m.directMask = 15;
      DeriveSkipP();
    }
    prevQpDelta_ = 0;
    return true;
  }
  int type;
  if (!ReadMbType(&type)) return false;
  m.mbType = static_cast<uint8_t>(type);
  int itype = -1;
  if (sh_.kind == kSliceI) {
    itype = type;
  } else if (sh_.kind == kSliceP) {
    if (type >= 5) itype = type - 5;
  } else if (type >= 23) {
    itype = type - 23;
  }
  if (itype >= 0) {
    m.intra = 1;
    if (itype == 25) {
      m.pcm = 1;
      m.qp = qp_;
      // PCM sends no pattern or counts, so the values that neighbours will ask for are set to the
      // maximum: all blocks coded, with 16 coefficients each. The running QP is left untouched.
      m.cbp = 0x2F;
      m.cbf = ~uint64_t{0};
      for (auto& t : m.totalCoeff) std::fill(t, t + 16, uint8_t{16});
      prevQpDelta_ = 0;
      return ReadPcm();
    }
    if (itype >= 1) {
      m.i16 = 1;
      i16Mode_ = (itype - 1) % 4;
      // Type 23 splits into mode 22 % 4 = 2, chroma 22 / 4 % 3 = 2 and luma 15, a pattern of 0x2F.
      // Luma is all or nothing for 16x16 intra.
      m.cbp = static_cast<uint8_t>((((itype - 1) / 4) % 3) << 4 | (itype >= 13 ? 15 : 0));
      m.intraModes[0] = static_cast<int8_t>(i16Mode_);
      std::fill(m.intraModes, m.intraModes + 16, int8_t{-1});
    } else if (pps_.transform8x8ModeFlag) {
      // The flag has to be read before the modes, because it decides whether 4 or 16 of them
      // follow.
      m.transform8x8 = static_cast<uint8_t>(cabacMode_ ? Decision(Transform8x8Context()) : Bit());
      m.nxn8 = m.transform8x8;
    }
    if (!m.i16) {
      std::fill(m.intraModes, m.intraModes + 16, int8_t{2});
    }
    if (!ReadIntraModes()) return false;
    if (m.i16) std::fill(m.intraModes, m.intraModes + 16, int8_t{-1});
    doneMask_ = 0xFFFF;
  } else {
    // Inter.
    if (sh_.kind == kSliceP) {
      static constexpr int kShape[5] = {0, 1, 2, 3, 3};
      partShape_ = kShape[type];
      partPred_[0] = partPred_[1] = kL0;
      ref0Only_ = type == 4;
    } else if (type == 0) {
      m.direct16 = 1;
      m.directMask = 15;
    } else if (type <= 3) {
      partShape_ = 0;
      partPred_[0] = static_cast<uint8_t>(type);
    } else if (type <= 21) {
      partShape_ = (type % 2 == 0) ? 1 : 2;
      partPred_[0] = kBPairs[(type - 4) / 2][0];
      partPred_[1] = kBPairs[(type - 4) / 2][1];
    } else {
      partShape_ = 3;
    }
    if (m.direct16) {
      if (sh_.directSpatialMvPredFlag) DeriveSpatialRefs();
      DeriveDirect(-1);
    } else if (!ReadInterPrediction()) {
      return false;
    }
  }
  if (!m.i16) {
    uint32_t cbp;
    if (cabacMode_) {
      cbp = 0;
      for (int q = 0; q < 4; ++q) {
        const int x = (q & 1) * 8, y = (q >> 1) * 8;
        // The context counts quadrants without coefficients, so it works on inverted bits: a
        // skipped neighbour gives 1, a missing or PCM one 0. Within this macroblock it reads the
        // bits of cbp decoded so far, which is why they are added one at a time.
        auto cond = [&](int xN, int yN) {
          const Neighbour n = Locate(xN, yN, 16, 16);
          if (n.mb < 0) return 0;
          if (n.mb == cur_) return ((cbp >> ((n.y / 8) * 2 + n.x / 8)) & 1) ? 0 : 1;
          const MbState& nb = mbs_[n.mb];
          if (nb.pcm) return 0;
          if (nb.skip) return 1;
          return ((nb.cbp >> ((n.y / 8) * 2 + n.x / 8)) & 1) ? 0 : 1;
        };
        cbp |= Decision(73 + cond(x - 1, y) + 2 * cond(x, y - 1)) << q;
      }
      if (chromaType_ == 1 || chromaType_ == 2) {
        const int a = MbA(), b = MbB();
        auto cond = [&](int n, int bin) {
          if (n < 0) return 0;
          const MbState& nb = mbs_[n];
          if (nb.pcm) return 1;
          if (nb.skip) return 0;
          return bin == 0 ? ((nb.cbp >> 4) != 0 ? 1 : 0) : ((nb.cbp >> 4) == 2 ? 1 : 0);
        };
        if (Decision(77 + cond(a, 0) + 2 * cond(b, 0))) {
          cbp |= (1 + Decision(77 + 4 + cond(a, 1) + 2 * cond(b, 1))) << 4;
        }
      }
    } else {
      const uint32_t code = Ue();
      const bool withChroma = chromaType_ == 1 || chromaType_ == 2;
      if (code >= (withChroma ? 48u : 16u)) return Fail();
      if (withChroma) {
        cbp = m.intra ? h264::kCbpIntra[code] : h264::kCbpInter[code];
      } else {
        cbp = m.intra ? h264::kCbpIntraNoChroma[code] : h264::kCbpInterNoChroma[code];
      }
    }
    m.cbp = static_cast<uint8_t>(cbp);
    // An inter macroblock may use the 8x8 transform only if no partition is smaller than 8x8.
    // Direct blocks count as 8x8 under 8x8 inference and as smaller without it. When the
    // conditions fail, the stream holds no flag and the 4x4 transform stays.
    if ((cbp & 15) && pps_.transform8x8ModeFlag && !m.intra) {
      bool small = false;
      if (partShape_ == 3) {
        for (int q = 0; q < 4; ++q) {
          if (m.directMask & (1 << q)) {
            if (!sps_.direct8x8InferenceFlag) small = true;
          } else if ((isB ? kSubB : kSubP)[subType_[q]].parts > 1) {
            small = true;
          }
        }
      }
      if (!small && (!m.direct16 || sps_.direct8x8InferenceFlag)) {
        if (cabacMode_) {
          m.transform8x8 = static_cast<uint8_t>(Decision(Transform8x8Context()));
        } else {
          m.transform8x8 = static_cast<uint8_t>(Bit());
        }
      }
    }
  }
  // A 16x16 intra macroblock carries a delta even with an empty pattern, because its DC block is
  // still sent.
  if ((m.cbp & 15) || (m.cbp >> 4) || m.i16) {
    int delta;
    if (cabacMode_) {
      delta = CabacQpDelta();
    } else {
      delta = Se();
    }
    const int range = 26 + qpBdOffset_ / 2;
    if (delta < -range || delta > range - 1) return Fail();
    m.qpDelta = static_cast<int8_t>(delta);
    // The sum wraps within -qpBdOffset_ to 51. For 8 bits, QP 50 and delta 5 give 107 % 52 = 3.
    // For 10 bits the offset is 12, so QP -10 and delta -5 give 61 % 64 - 12 = 49.
    qp_ = ((qp_ + delta + 52 + 2 * qpBdOffset_) % (52 + qpBdOffset_)) - qpBdOffset_;
    prevQpDelta_ = delta;
    m.qp = qp_;
    if (!ReadResidual()) return false;
  } else {
    prevQpDelta_ = 0;
    m.qp = qp_;
  }
  return !failed_ && BitReaderOk(in_.reader);
}

// ---------------------------------------------------------------------------------------------------------
// Report and storage.

void Parser::EmitPartition(int x, int y, int w, int h, uint32_t flags, int) {
  PartitionElement p{};
  p.x = static_cast<uint8_t>(x);
  p.y = static_cast<uint8_t>(y);
  p.width = static_cast<uint8_t>(w);
  p.height = static_cast<uint8_t>(h);
  p.flags = flags;
  const MbState& m = mbs_[cur_];
  const int q = (y / 8) * 2 + x / 8, b = (y / 4) * 4 + x / 4;
  // References and vectors grow in step, so one index serves both arrays. A partition that uses
  // both lists takes two consecutive places, list 0 first, and the flags say which lists are
  // present.
  p.index = static_cast<uint32_t>(out_.refs.size());
  for (int list = 0; list < 2; ++list) {
    if (m.ref[list][q] < 0) continue;
    p.flags |= list == 0 ? kPartitionList0 : kPartitionList1;
    out_.refs.push_back(static_cast<uint8_t>(m.ref[list][q]));
    out_.vectors.push_back({m.mv[list][b][0], m.mv[list][b][1]});
  }
  out_.partitions.push_back(p);
}

// Writes one macroblock element with its partitions and residual blocks. The element names them by
// first index and count, so all of them must be appended together, with nothing from another
// macroblock in between. A PCM macroblock has no partitions.
void Parser::Report() {
  const MbState& m = mbs_[cur_];
  MacroblockElement e{};
  e.address = static_cast<uint32_t>(cur_);
  e.sliceIndex = static_cast<uint32_t>(in_.sliceNum);
  e.mbType = m.mbType;
  e.cbp = m.cbp;
  e.transform8x8 = m.transform8x8;
  e.sliceKind = static_cast<uint8_t>(sh_.kind);
  e.fieldFlag = m.field;
  e.intraChromaMode = m.intra && !m.pcm ? m.chromaMode : 0;
  e.qpDelta = m.qpDelta;
  // A negative QP, possible with high bit depth, is kept as two's complement: -6 is stored as 250.
  e.qp = static_cast<uint8_t>(static_cast<int8_t>(m.qp));
  e.firstPartition = static_cast<uint32_t>(out_.partitions.size());
  e.firstResidual = static_cast<uint32_t>(out_.residuals.size());
  // Partitions.
  if (m.intra && !m.pcm) {
    auto intraPart = [&](int x, int y, int size, uint32_t plane, int mode) {
      PartitionElement p{};
      p.x = static_cast<uint8_t>(x);
      p.y = static_cast<uint8_t>(y);
      p.width = p.height = static_cast<uint8_t>(size);
      p.flags = plane;
      p.index = static_cast<uint32_t>(out_.intraModes.size());
      out_.intraModes.push_back(static_cast<uint8_t>(mode));
      out_.partitions.push_back(p);
    };
    if (m.i16) {
      intraPart(0, 0, 16, 0, i16Mode_);
    } else if (m.nxn8) {
      for (int i = 0; i < 4; ++i) intraPart((i & 1) * 8, (i >> 1) * 8, 8, 0, intraNxN_[i]);
    } else {
      for (int i = 0; i < 16; ++i) {
        const int raster = kBlkRaster[i];
        intraPart((raster % 4) * 4, (raster / 4) * 4, 4, 0, intraNxN_[i]);
      }
    }
    if (chromaType_ == 1 || chromaType_ == 2) {
      PartitionElement p{};
      p.width = 8;
      p.height = static_cast<uint8_t>(chromaType_ == 2 ? 16 : 8);
      p.flags = 1;
      p.index = static_cast<uint32_t>(out_.intraModes.size());
      out_.intraModes.push_back(m.chromaMode);
      out_.partitions.push_back(p);
    }
  } else if (!m.intra) {
    const bool inference = sps_.direct8x8InferenceFlag != 0;
    auto inferredQuadrant = [&](int q) {
      const int qx = (q & 1) * 8, qy = (q >> 1) * 8;
      if (inference) {
        EmitPartition(qx, qy, 8, 8, kPartitionInferred, 0);
      } else {
        for (int s = 0; s < 4; ++s)
          EmitPartition(qx + (s & 1) * 4, qy + (s >> 1) * 4, 4, 4, kPartitionInferred, 0);
      }
    };
    if (m.skip && sh_.kind == kSliceP) {
      EmitPartition(0, 0, 16, 16, kPartitionInferred, 0);
    } else if (m.direct16) {
      for (int q = 0; q < 4; ++q) inferredQuadrant(q);
    } else if (partShape_ == 0) {
      EmitPartition(0, 0, 16, 16, 0, 0);
    } else if (partShape_ == 1) {
      EmitPartition(0, 0, 16, 8, 0, 0);
      EmitPartition(0, 8, 16, 8, 0, 0);
    } else if (partShape_ == 2) {
      EmitPartition(0, 0, 8, 16, 0, 0);
      EmitPartition(8, 0, 8, 16, 0, 0);
    } else {
      const SubType* types = sh_.kind == kSliceB ? kSubB : kSubP;
      for (int q = 0; q < 4; ++q) {
        if (m.directMask & (1 << q)) {
          inferredQuadrant(q);
          continue;
        }
        const SubType& t = types[subType_[q]];
        const int qx = (q & 1) * 8, qy = (q >> 1) * 8;
        for (int s = 0; s < t.parts; ++s) {
          const int x = qx + (t.w == 8 ? 0 : (s % (8 / t.w)) * t.w);
          const int y = qy + (t.h == 8 ? 0 : (t.w == 8 ? s : s / (8 / t.w)) * t.h);
          EmitPartition(x, y, t.w, t.h, 0, 0);
        }
      }
    }
  }
  e.partitionCount = static_cast<uint8_t>(out_.partitions.size() - e.firstPartition);
  // Residual blocks.
  auto residual = [&](int x, int y, int w, int h, uint32_t flags, const int16_t* levels) {
    bool any = false;
    // Blocks whose levels are all zero are left out, so residualCount can be lower than the
    // pattern suggests. PCM blocks are kept, as zero is a sample value there.
    for (int i = 0; i < w * h && !any; ++i) any = levels[i] != 0;
    if (!any && !(flags & kResidualPcm)) return;
    ResidualBlockElement r{};
    r.x = static_cast<uint8_t>(x);
    r.y = static_cast<uint8_t>(y);
    r.width = static_cast<uint8_t>(w);
    r.height = static_cast<uint8_t>(h);
    r.flags = flags;
    r.firstLevel = static_cast<uint32_t>(out_.levels.size());
    out_.levels.insert(out_.levels.end(), levels, levels + w * h);
    out_.residuals.push_back(r);
  };
  const int numBlocks = chromaType_ == 2 ? 8 : 4;
  if (m.pcm) {
    int16_t row[16];
    for (int raster = 0; raster < 16; ++raster) {
      // PCM samples are reported by rows: the element at the position of luma block n carries the
      // 16 samples of row n, not the 4x4 area at its x and y. Raster 2, at (8, 0), is block 4 and
      // so carries row 4.
      const int lumaRow = kBlkRaster[raster];
      for (int i = 0; i < 16; ++i) row[i] = static_cast<int16_t>(pcmDeep_[0][16 * lumaRow + i]);
      residual((raster % 4) * 4, (raster / 4) * 4, 4, 4, kResidualPcm, row);
    }
    if (chromaType_ == 1 || chromaType_ == 2) {
      const int rows = chromaType_ == 2 ? 16 : 8;
      for (int comp = 1; comp <= 2; ++comp) {
        for (int r = 0; r < rows; ++r) {
          std::fill(row, row + 16, int16_t{0});
          for (int i = 0; i < 8; ++i) row[i] = static_cast<int16_t>(pcmDeep_[comp][8 * r + i]);
          residual(4 * (r & 1), 4 * (r >> 1), 4, 4, static_cast<uint32_t>(comp) | kResidualPcm, row);
        }
      }
    }
  } else if (!m.skip) {
    if (m.transform8x8) {
      for (int q = 0; q < 4; ++q) residual((q & 1) * 8, (q >> 1) * 8, 8, 8, 0, luma_ + 64 * q);
    } else {
      for (int raster = 0; raster < 16; ++raster) {
        residual((raster % 4) * 4, (raster / 4) * 4, 4, 4, m.i16 ? kResidualDcTransformed : 0,
                 luma_ + 16 * kBlkRaster[raster]);
      }
    }
    for (int comp = 0; comp < 2 && (chromaType_ == 1 || chromaType_ == 2); ++comp) {
      for (int b = 0; b < numBlocks; ++b) {
        residual((b % 2) * 4, (b / 2) * 4, 4, 4, static_cast<uint32_t>(comp + 1) | kResidualDcTransformed,
                 chroma_[comp] + 16 * b);
      }
    }
  }
  e.residualCount = static_cast<uint8_t>(out_.residuals.size() - e.firstResidual);
  out_.macroblocks.push_back(e);
}

// Saves the motion in the picture's own store, where Colocated finds it for later B slices. A
// bottom field goes into the second half, so both fields of a pair keep their data: with 8160
// entries, macroblock 10 of a bottom field is entry 4090.
void Parser::StoreMotion() {
  FrameStore& s = stores_[in_.storeIndex];
  const int half = static_cast<int>(s.motion.size()) / 2;
  const int index = in_.structure == kFramePicture ? cur_ : (in_.structure == kBottomField ? half : 0) + cur_;
  if (index < 0 || index >= static_cast<int>(s.motion.size())) return;
  StoredMotion& t = s.motion[index];
  const MbState& m = mbs_[cur_];
  t.intra = m.intra;
  t.field = static_cast<uint8_t>(in_.structure != kFramePicture ? 1 : m.field);
  const int block = ListBlock();
  std::memcpy(t.ref, m.ref, sizeof(t.ref));
  std::memcpy(t.mv, m.mv, sizeof(t.mv));
  for (int list = 0; list < 2; ++list) {
    for (int q = 0; q < 4; ++q) {
      const int ref = m.ref[list][q];
      if (ref < 0 || static_cast<uint32_t>(ref) >= in_.lists->counts[block + list]) {
        t.refId[list][q] = 0;
        t.refLong[list][q] = 0;
        continue;
      }
      // An index means nothing without this slice's lists, so the store and parity of the picture
      // it names are kept beside it.
      const RefListEntry& e = in_.lists->entries[block + list][ref];
      t.refId[list][q] = e.refPicId;
      t.refLong[list][q] = e.parity;
    }
  }
}

// The macroblock loop. For each address it settles the field flag and the skip state, decodes,
// stores and reports, and then finds out whether the slice goes on. It fails on an address past
// the picture, on a macroblock that was already decoded, and on a read beyond the data. In MBAFF
// frames even addresses are top and odd ones bottom macroblocks.
bool Parser::Run() {
  cabacMode_ = pps_.entropyCodingModeFlag != 0;
  widthMbs_ = sps_.widthMbs;
  heightMbs_ = in_.structure != kFramePicture ? sps_.frameHeightMbs / 2 : sps_.frameHeightMbs;
  mbaff_ = sh_.mbaffFrameFlag;
  chromaType_ = sps_.separateColourPlaneFlag ? 0 : sps_.chromaFormatIdc;
  qpBdOffset_ = 6 * (sps_.bitDepthLuma - 8);
  qp_ = sh_.sliceQp;
  const int picMbs = widthMbs_ * heightMbs_;
  BitReader* r = in_.reader;
  if (cabacMode_) {
    while (!ByteAligned(r)) {
      if (Bit() != 1) return false;
    }
    InitCabacContexts(&cabac_, sh_.kind == kSliceI ? -1 : sh_.cabacInitIdc, sh_.sliceQp);
    StartCabac(&cabac_, r);
  }
  cur_ = static_cast<int>(sh_.firstMb);
  int skipRun = 0;
  bool needRun = true;
  bool prevSkipped = false;
  lastDecoded_ = -1;
  prevQpDelta_ = 0;
  while (true) {
    if (cur_ >= picMbs) return false;
    if (mbs_[cur_].slice >= 0) return false;  // decoded twice
    const bool top = !mbaff_ || (cur_ % 2) == 0;
    // The pair's field flag, inferred until it is read: from the left pair, else the pair above.
    if (mbaff_ && top) {
      const int pair = cur_ / 2, col = pair % widthMbs_;
      int inferred = 0;
      if (col > 0 && PairAvailable(pair - 1)) {
        inferred = mbs_[2 * (pair - 1)].field;
      } else if (pair - widthMbs_ >= 0 && PairAvailable(pair - widthMbs_)) {
        inferred = mbs_[2 * (pair - widthMbs_)].field;
      }
      // Both macroblocks of the pair get the flag, because they share one field mode. If both are
      // skipped, the inferred value stays.
      mbs_[cur_].field = mbs_[cur_ + 1].field = static_cast<uint8_t>(inferred);
      bottomSkipKnown_ = false;
      bottomFieldRead_ = false;
    }
    bool skipped = false;
    if (sh_.kind != kSliceI) {
      if (!cabacMode_) {
        if (needRun) {
          // CAVLC sends one run of skipped macroblocks before each coded one. With a run of 2, two
          // passes are skipped without reading, the third is coded, and only then does needRun ask
          // for the next run. The bound keeps the run inside the picture.
          skipRun = static_cast<int>(Ue());
          if (skipRun < 0 || skipRun > picMbs - cur_) return false;
          needRun = false;
        }
        skipped = skipRun > 0;
        if (skipped) skipRun--;
      } else if (mbaff_ && !top && bottomSkipKnown_) {
        skipped = bottomSkip_;
      } else {
        skipped = CabacSkipFlag(cur_);
      }
    }
    if (mbaff_) {
      if (top) {
        if (!skipped) {
          const uint32_t f = cabacMode_ ? CabacFieldFlag() : Bit();
          mbs_[cur_].field = mbs_[cur_ + 1].field = static_cast<uint8_t>(f);
        } else {
          // A skipped top macroblock takes the bottom one's flag when the bottom is coded.
          bool bottomCoded;
          if (cabacMode_) {
            mbs_[cur_].skip = 1;  // the bottom macroblock's context sees its skipped top neighbour
            mbs_[cur_].slice = in_.sliceNum;
            // The field flag follows the bottom skip flag and is sent only if the bottom
            // macroblock is coded, but the skipped top one needs it now for its motion. Both are
            // therefore read ahead here, and the bottom pass uses the kept values.
            bottomSkip_ = CabacSkipFlag(cur_ + 1);
            bottomSkipKnown_ = true;
            bottomCoded = !bottomSkip_;
          } else {
            // A run that has ended with data still to come means that the bottom macroblock is
            // coded, and its field flag is the next bit.
            bottomCoded = skipRun == 0 && MoreRbspData(r);
          }
          if (bottomCoded) {
            const uint32_t f = cabacMode_ ? CabacFieldFlag() : Bit();
            mbs_[cur_].field = mbs_[cur_ + 1].field = static_cast<uint8_t>(f);
            bottomFieldRead_ = true;
          }
        }
      } else if (!skipped && prevSkipped && !bottomFieldRead_) {
        const uint32_t f = cabacMode_ ? CabacFieldFlag() : Bit();
        mbs_[cur_].field = mbs_[cur_ - 1].field = static_cast<uint8_t>(f);
      }
    }
    if (!DecodeMacroblock(skipped)) return false;
    StoreMotion();
    Report();
    lastDecoded_ = cur_;
    prevSkipped = skipped;
    bool more;
    if (!cabacMode_) {
      if (skipped) {
        more = skipRun > 0 || MoreRbspData(r);
      } else {
        more = MoreRbspData(r) != 0;
        needRun = true;
      }
    } else if (mbaff_ && top) {
      // The stream has no end-of-slice bin between the two macroblocks of a pair.
      more = true;
    } else {
      more = !DecodeTerminate(&cabac_);
    }
    if (!BitReaderOk(r) || failed_) return false;
    if (!more) break;
    cur_++;
  }
  // An MBAFF slice holds whole pairs, so it must end on a bottom macroblock.
  if (mbaff_ && (cur_ % 2) == 0) return false;
  return true;
}

}  // namespace

// Decodes one slice whose header is already parsed; the reader must stand right behind that
// header. mbs must cover the picture and carry the state left by its earlier slices. On false, the
// array, the motion store and the report keep what was written up to that point.
bool ParseSliceData(const SliceInput& in, std::vector<MbState>* mbs, FrameStore* stores,
                    FieldReport* report) {
  Parser parser(in, mbs, stores, report);
  return parser.Run();
}

}  // namespace tvh::avcdec
