// The session fixture of the encoder tests: an encoder object over a synthetic clip, and an output that
// collects the stream, the picture types and sizes and each picture's reconstruction.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/video_encoder_avc.h"
#include "model/input_format.h"
#include "model/macroblock_info.h"
#include "support/clip.h"

namespace tvh {

class CollectingOutput : public IVideoCallback {
 public:
  int WritePicture(EncodedPicture* picture) override {
    if (refuse) return 1;
    stream.insert(stream.end(), picture->data, picture->data + picture->size);
    if (picture->pictureType != kPictureTypeNone) {
      ++pictures;
      pictureTypes.push_back(picture->pictureType);
      displayNumbers.push_back(picture->displayNumber);
      pictureSizes.push_back(picture->size);
      codingPasses.push_back(picture->statistics[1]);
      commitAttempts.push_back(picture->statistics[2]);
      if (encoder != nullptr && encoder->reconstructedPicture() == nullptr) {
        // A pre-coded unit: no reconstruction.
        reconstructions.emplace_back();
        intraRows.push_back(0);
        allSkip.push_back(false);
        codedAsSkips.push_back(false);
      } else if (encoder != nullptr) {
        const PictureJob& job = *encoder->deliveredJob();
        weightedPictures += job.weightsPresent != 0 ? 1 : 0;
        tickCounts.push_back(job.tickCount);
        // Rows of a P picture whose macroblocks are all intra (mb_type 6 and above in P slices).
        const MacroblockGeometry& mb = *job.mbGeometry;
        uint32_t rows = 0;
        for (int r = 0; r < mb.heightMbs && r < 32 && job.codingType == kCodingP; ++r) {
          bool intra = true;
          for (int c = 0; c < mb.widthMbs; ++c)
            intra = intra && job.macroblocks[r * mb.widthMbs + c].mbTypeCode >= 6;
          rows |= intra ? 1u << r : 0u;
        }
        intraRows.push_back(rows);
        bool skipped = job.codingType == kCodingP;
        for (int a = 0; a < mb.widthMbs * mb.heightMbs && skipped; ++a)
          skipped = job.macroblocks[a].mbTypeCode == 0;
        allSkip.push_back(skipped);
        codedAsSkips.push_back(job.skipPicture != 0);
      }
      if (encoder != nullptr && encoder->reconstructedPicture() != nullptr) {
        // The reconstruction of this picture, visible area only: luma, then Cb and Cr.
        const PlaneGeometry& luma = encoder->sequenceState()->lumaGeometry();
        const PlaneGeometry& chroma = encoder->sequenceState()->chromaGeometry();
        const PlaneGeometry* geometry[3] = {&luma, &chroma, &chroma};
        const PictureRecord& record = *encoder->reconstructedPicture();
        const bool high = encoder->sequenceState()->sps().HighBitDepth();
        const uint8_t* samples8[3] = {record.luma8, record.cb8, record.cr8};
        const uint16_t* samples16[3] = {record.luma16, record.cb16, record.cr16};
        std::vector<uint16_t> planes;
        for (int p = 0; p < 3; ++p) {
          const PlaneGeometry& g = *geometry[p];
          for (int y = 0; y < g.height; ++y) {
            const ptrdiff_t row = static_cast<ptrdiff_t>(y) * g.pitch;
            for (int x = 0; x < g.width; ++x)
              planes.push_back(high ? samples16[p][row + x] : samples8[p][row + x]);
          }
        }
        reconstructions.push_back(std::move(planes));
      }
    }
    picture->size = 0;
    return 0;
  }
  int DeliverPreview(PreviewPicture*) override { return 0; }
  std::vector<uint8_t> stream;
  int pictures = 0;
  std::vector<int32_t> pictureTypes;
  std::vector<int32_t> displayNumbers;  // 2 x the input index, from PicNumOffset
  std::vector<uint32_t> pictureSizes;
  std::vector<int32_t> codingPasses;    // per picture, its codings (checked on the clone or written)
  std::vector<int32_t> commitAttempts;  // per picture, the attempts written before it was taken
  int weightedPictures = 0;             // pictures with explicit weights that are not the defaults
  std::vector<uint32_t> intraRows;      // per picture, the rows coded all intra (P pictures)
  std::vector<bool> allSkip;            // per picture, a P picture of P_Skip macroblocks only
  std::vector<bool> codedAsSkips;       // per picture, coded as all skips (P or B) by the rate control
  std::vector<uint32_t> tickCounts;     // per picture, its clock position in fields
  bool refuse = false;
  CVideoEncoderAVC* encoder = nullptr;
  std::vector<std::vector<uint16_t>> reconstructions;
};

struct Session {
  IAVCEncoder* encoder = CreateVideoEncoderAVC(nullptr, nullptr, nullptr);
  CollectingOutput output;
  test::ClipSpec layout;
  std::vector<uint8_t> frameBytes;

  bool chroma422 = false;
  // Frames carry their luma as the alpha plane too (8-bit clips): busy alpha for auxiliary pictures.
  bool alphaFromLuma = false;

  // `adjust`, when given, changes the settings last, before they are applied.
  Session(int width, int height, int qp, int slices, bool use422 = false, int intraPeriod = 1,
          int bitDepth = 8, void (*adjust)(WorkingSettings&, PictureFormat&) = nullptr)
      : Session(nullptr, width, height, qp, slices, use422, intraPeriod, bitDepth, adjust) {}
  // With the host's callbacks, for a session whose warnings go to the host's printer.
  Session(const HostCallbacks* callbacks, int width, int height, int qp, int slices, bool use422 = false,
          int intraPeriod = 1, int bitDepth = 8, void (*adjust)(WorkingSettings&, PictureFormat&) = nullptr)
      : encoder(CreateVideoEncoderAVC(nullptr, nullptr, callbacks)), chroma422(use422) {
    layout.width = width;
    layout.height = height;
    layout.bitDepth = bitDepth;
    layout.chroma = use422 ? test::ChromaFormat::k422 : test::ChromaFormat::k420;
    WorkingSettings s;
    PictureFormat f;
    encoder->DefaultSettings(&s, &f);
    f.Width = width;
    f.Height = height;
    s.MaxIntraPeriod = intraPeriod;
    s.BFramesCount = 0;
    s.rc.RCMode = 0;
    s.rc.QuantI = qp;
    s.rc.QuantP = qp + 2;
    s.SliceArgument = slices;
    s.motion.SearchPattern = 255;
    s.WriteEOS = 1;
    s.CalcQuality = 1;
    if (use422) {
      s.Profile = 122;
      s.ChromaFormat = 2;
    }
    if (bitDepth > 8) {
      s.Profile = 110;
      s.BitDepthLuma = s.BitDepthChroma = bitDepth;
      f.ColorSpace = MakeFourcc('X', '0', '1', '0');
    }
    if (adjust != nullptr) adjust(s, f);
    EXPECT_EQ(encoder->ApplySettings(&s, &f), 0);
    output.encoder = dynamic_cast<CVideoEncoderAVC*>(encoder);
  }
  ~Session() { DestroyEncoderInstance(&encoder); }

  // Frame `index` of the clip as an I420 (or, deeper, 16-bit X010) picture in one buffer.
  EncoderFrame Frame(int index) {
    const test::Picture picture = test::GenerateFrame(layout, index);
    frameBytes.clear();
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < picture.planes[p].height; ++y) {
        for (int x = 0; x < picture.planes[p].width; ++x) {
          const int v = picture.planes[p].At(x, y);
          frameBytes.push_back(static_cast<uint8_t>(v));
          if (layout.bitDepth > 8) frameBytes.push_back(static_cast<uint8_t>(v >> 8));
        }
      }
    }
    EncoderFrame f;
    f.width = static_cast<uint32_t>(layout.width);
    f.height = static_cast<uint32_t>(layout.height);
    f.fourcc = layout.bitDepth > 8 ? MakeFourcc('X', '0', '1', '0')
               : chroma422         ? MakeFourcc('I', '4', '2', '2')
                                   : MakeFourcc('I', '4', '2', '0');
    f.chromaFormat = chroma422 ? 2 : 1;
    f.singleBuffer = 1;
    f.planes[0] = frameBytes.data();
    if (alphaFromLuma && layout.bitDepth == 8) {
      f.planes[3] = frameBytes.data();
      f.lineSizes[3] = layout.width;
    }
    return f;
  }
};

}  // namespace tvh
