// What the interface layer sees of an encoder instance: the operations of the encoder object, the records it
// hands back (coded access units, preview copies, statistics) and the output object it writes them to.
//
// The interface layer holds an instance only through IAVCEncoder and gives it an IVideoCallback at Init.
// Results follow the encoder's own conventions (0 success; each operation lists its codes); nothing throws
// across this interface.
#pragma once

#include <cstdint>
#include <cstdio>

#include "model/encoder_frame.h"
#include "model/working_settings.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh {

namespace colour {
struct ConverterContext;
}

struct DecoderModuleHooks;

// The host's callbacks as the instance keeps them: every field is set (missing printers get defaults that
// do nothing or write to standard output; a missing allocator the C library's pair).
struct HostCallbacks {
  TvPrintFunc err_printf = nullptr;
  TvPrintFunc wrn_printf = nullptr;
  TvPrintFunc inf_printf = nullptr;
  TvProgressPrintFunc prg_printf = nullptr;
  TvDebugPrintFunc dbg_printf = nullptr;
  TvMallocFunc malloc = nullptr;
  TvFreeFunc free = nullptr;
  TvGetRcFunc get_rc = nullptr;
};

// Picture types of an EncodedPicture.
inline constexpr int32_t kPictureTypeNone = -1;  // a unit without picture (the end of the stream)
inline constexpr int32_t kPictureTypeI = 0;
inline constexpr int32_t kPictureTypeP = 1;
inline constexpr int32_t kPictureTypeB = 2;
inline constexpr int32_t kPictureTypeReferenceB = 3;

// Bits of EncodedPicture::blockSelect.
inline constexpr uint8_t kSelectBufferingBlock = 0x1;  // send the 56-byte buffering block
inline constexpr uint8_t kSelectTimingBlock = 0x2;     // send the 72-byte timing block

// Why a picture went out as all skips, for the host's debug printer.
enum class AllSkipCause : uint8_t {
  kCoded,        // the picture is coded
  kUntried,      // without a checked coding at the coarsest QP, which the size check never allows
  kArrivesLate,  // at the coarsest QP it arrives after its removal (or leaves no room for the end of
                 // sequence that ends the stream)
  kRoomOfIntra,  // at the coarsest QP it leaves less than the room of the I picture in sight
  kSizeLimit,    // at the coarsest QP it exceeds a size limit of the settings
  kClassSize,    // at the coarsest QP it exceeds the fixed size of its format class (an I picture, coded
                 // from its predictions alone)
};

// One coded access unit on its way to the output object. Numbers and times are counted in fields.
struct EncodedPicture {
  uint8_t* data = nullptr;
  int32_t size = 0;            // bytes; the output object sets it to 0 once the unit is delivered
  uint8_t* payload = nullptr;  // the frame's host time-stamp record, copied
  int32_t payloadSize = 0;
  int32_t pictureType = kPictureTypeNone;
  int32_t displayNumber = 0;  // PicNumOffset + display number; messages only
  int32_t codingNumber = 0;   // PicNumOffset + coding number
  int32_t reserved = 0;
  int32_t duration = 0;
  // The fields that the unit's pictures hold: 1 for a field picture, 2 for a frame or a field pair (the
  // pictures delivered, whatever a pulldown shows of them).
  int32_t fields = 2;
  int32_t presentationTime = 0;  // presentation number, for the PTS
  int32_t decodingTime = 0;      // decoding number, for the DTS
  // The fields beyond two a frame that the pictures before the unit last, in display and in coding order:
  // with the numbers, the fields that the presentation and the decoding time count.
  int32_t presentationRepeats = 0;
  int32_t decodingRepeats = 0;
  int32_t sceneKind = 0;  // 1 scene change, 4 or 5 chapter start
  int32_t chapterWord = 0;
  int32_t picStruct = 0;  // pic_struct of H.264 Table D-1
  uint8_t groupBlock[32] = {};
  uint8_t timingBlock[72] = {};
  uint8_t bufferingBlock[56] = {};
  int32_t statistics[9] = {};
  // The rates of the picture's sequence as its SPS signals them (AvgBitrate, HssRate, CpbSize); 0 where
  // the settings record of the session stands for them.
  int32_t sequenceAvgBitrate = 0;
  int32_t sequenceHssRate = 0;
  int32_t sequenceCpbSize = 0;
  uint8_t idr = 0;
  uint8_t reservedByte = 0;
  uint8_t sequenceStart = 0;
  uint8_t groupBlockPresent = 0;
  uint8_t blockSelect = 0;  // kSelect* bits
  AllSkipCause allSkipCause = AllSkipCause::kCoded;
};

// Chroma codes of a PreviewPicture.
inline constexpr uint32_t kPreviewChroma420 = 1;
inline constexpr uint32_t kPreviewChroma422 = 2;
inline constexpr uint32_t kPreviewChroma444 = 3;

// A copy of the source or the reconstructed picture of a frame for the host's preview target. The buffer
// holds the planes one after another: Y, then U, then V; 16-bit samples when the larger bit depth is above 8.
struct PreviewPicture {
  uint64_t ready = 0;  // 0: nothing to deliver
  uint8_t* samples8 = nullptr;
  PreviewFrame* target = nullptr;  // the host's record
  uint16_t* samples16 = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pitch = 0;  // samples; equal to the width
  uint32_t chroma = kPreviewChroma420;
  uint32_t matrixCoefficients = 2;
  uint32_t bitDepth = 8;  // the larger of the luma and chroma bit depths
  uint32_t fullRange = 0;
  uint32_t progressive = 1;  // 0: two interleaved fields
  colour::ConverterContext* converter = nullptr;
};

// Per picture type (I, P, B, reference B).
struct PictureTypeQp {
  uint32_t minQp = 0;
  uint32_t maxQp = 0;
  uint32_t averageQpSum = 0;  // sum of the integer parts of the pictures' average QPs
  uint32_t pictures = 0;
};

// The encoder's statistics. GetStatistics copies the record with both times in milliseconds.
struct EncoderStatistics {
  double pictureRate = 0;
  int32_t framesPut = 0;
  int32_t framesCoded = 0;
  int32_t durationFields = 0;
  uint64_t elapsedTime = 0;
  uint64_t encodingTime = 0;
  double totalBits = 0;
  double bitRate = 0;
  uint32_t cpbFullnessStart = 0;  // bits, at the start of the last picture
  uint32_t cpbFullnessEnd = 0;    // bits, at its end
  uint32_t timingWord = 0;
  uint32_t timingSum = 0;
  double lastPsnr[5] = {};  // Y, U, V, overall, auxiliary
  double sumSse[5] = {};
  double sequencePsnr[5] = {};
  double psnrSum[3] = {};
  double psnrMean[3] = {};
  double lastSsim[5] = {};
  double ssimSum[5] = {};
  double ssimMean[5] = {};
  uint32_t lastMinQp = 0;
  uint32_t lastMaxQp = 0;
  double lastAverageQp = 0;
  double averageQpSum = 0;
  PictureTypeQp perType[4] = {};
  int32_t picturesRecoded = 0;  // pictures of compressed input that the re-encode engine coded again
};

// The output object of an instance.
class IVideoCallback {
 public:
  virtual ~IVideoCallback() = default;
  // 0 after a delivered unit, 1 when it was refused or the transfer failed.
  virtual int WritePicture(EncodedPicture* picture) = 0;
  // 0 when delivered or nothing was to deliver, -1 when it failed or could not be tried.
  virtual int DeliverPreview(PreviewPicture* preview) = 0;
  // A frame the host handed in that cannot go into the stream (a refused pre-coded unit): the session's
  // output is incomplete, which the host learns as it learns of a failed transfer.
  virtual void PictureLost() {}
};

// One encoder instance.
class IAVCEncoder {
 public:
  virtual ~IAVCEncoder() = default;

  // 0 constructed, 1 initialised, 2 done.
  virtual uint32_t IsInitialised() = 0;

  // Settings file: 0, or -1 when the file cannot be read or written.
  virtual int LoadSettingsFile(const char* path, WorkingSettings* settings, PictureFormat* format,
                               SettingsFileNames* names) = 0;
  // The same from lines of text ending in a null entry.
  virtual int LoadSettingsList(const char* const* list, WorkingSettings* settings, PictureFormat* format,
                               SettingsFileNames* names) = 0;
  virtual int SaveSettingsFile(const char* path, WorkingSettings* settings, PictureFormat* format,
                               SettingsFileNames* names) = 0;
  // The encoder's defaults: 0, or -2 for a null record.
  virtual int DefaultSettings(WorkingSettings* settings, PictureFormat* format) = 0;
  // 0, -1, or the sequence state's code.
  virtual int ApplySettings(WorkingSettings* settings, PictureFormat* format) = 0;
  virtual int GetSettings(WorkingSettings* settings, PictureFormat* format) = 0;
  virtual int ImportSettings(WorkingSettings* settings, PictureFormat* format) = 0;
  // A settings change in a running session: 0, -1, or the sequence state's code.
  virtual int UpdateSettings(WorkingSettings* settings, PictureFormat* format) = 0;
  // The rate-control settings that the host asked for the sequence in force. GetSettings gives the ones
  // it signals, whose bit rates and buffer size may be raised above these for its first IDR picture;
  // `rc` is left as it is where the two are the same.
  virtual void GetAskedRates(RateControlSettings* /*rc*/) {}
  // The IDR picture that starts the next sequence (of an update, or after a flush) at its coarsest coding,
  // in bits: where the bits still waiting from the sequence before leave too little time for it, the loop
  // raises the new sequence's rate.
  virtual void SetNextSequenceIntraBits(int64_t /*bits*/) {}
  // The configuration module's block, 1 to 4096 bytes: 0, -1, or 2 when memory ran out.
  virtual int SetParamSet(const uint8_t* data, int32_t size) = 0;
  virtual int ApplyPerformanceLevel(WorkingSettings* settings, PictureFormat* format) = 0;

  // Starts the session into `output`, reserving `payloadCapacity` bytes for each picture's side payload.
  // 0, 2 when memory ran out, -1 or a part's code otherwise.
  virtual int Init(IVideoCallback* output, int32_t payloadCapacity) = 0;
  // Joins all work and hands the last unit to the output.
  virtual int Finish() = 0;
  // Releases everything Init built.
  virtual int Done() = 0;
  // Forks the encoding loop again after Stop; `anchorNumber` is the presentation number of the last anchor.
  // Returns 0, 2 when memory ran out, or another failure; after a failure the session cannot go on.
  virtual int Restart(uint32_t anchorNumber) = 0;
  virtual int Stop() = 0;
  virtual int Abort() = 0;
  // End of input: returns when every frame taken so far is coded and delivered.
  virtual int Flush() = 0;
  // The same where no input follows: the last frame ends the stream, and keeps no buffer for more.
  virtual int FlushToEnd() { return Flush(); }
  // 0, 4 before Init, -5 failed conversion, -6 skipped frame, or the re-encode path's code.
  virtual int PutFrame(EncoderFrame* frame) = 0;
  // How compressed input reaches the decoder module (the interface layer's loader); kept by the instance.
  virtual void SetDecoderModuleHooks(const DecoderModuleHooks& /*hooks*/) {}
  // SPS then every PPS into `buffer` (capacity in `size`, bytes out): 0, 2 too small, -2 no buffer, -1.
  virtual int GetParSets(uint8_t* buffer, int32_t* size) = 0;
  // 0, or -2 for a null record.
  virtual int GetStatistics(EncoderStatistics* statistics) = 0;
  virtual int ReturnOne() = 0;
  // Summary into a file: 0, or 1 for a null file.
  virtual int PrintSummary(FILE* file) = 0;
  // Returns and clears the error word (2 where memory ran out); `what` receives what failed, for the
  // host's message ("a new sequence could not start"), or null where nothing named it.
  virtual uint32_t TakeError(const char** what = nullptr) = 0;
  virtual void SetError(uint32_t error, const char* what = nullptr) = 0;
  // Starts a new coded segment; returns the sequence state's first PPS record.
  virtual void* NewSegment() = 0;
};

// Factories of the encoder object. CreateEncoderInstance builds it over the host's callbacks,
// CreateEncoderInstancePlain over a plain allocator pair; both give null on failure. DestroyEncoderInstance
// deletes the object in the slot (when set) and clears the slot.
IAVCEncoder* CreateEncoderInstance(const HostCallbacks* callbacks);
IAVCEncoder* CreateEncoderInstancePlain(TvMallocFunc alloc, TvFreeFunc free);
void DestroyEncoderInstance(IAVCEncoder** slot);

}  // namespace tvh
