// One encoder instance: the object behind IAVCEncoder that owns the sequence state and, while a
// session runs, every long-lived part of it.
//
// Built so far: construction, the settings operations (defaults, import, apply, update, settings file,
// performance level, parameter block), kernel selection into the instance's own dispatchers, the
// parameter sets on request, the error word and the state word, and the sequence part of Init
// (geometry, parameter sets, sequence context, look-ahead configuration).
//
// The session road: for constant-QP settings (RCMode 0) on progressive pictures, Init starts the
// source queue and an encoding thread that codes the frames in the order the queue hands them out
// through the slice coder and delivers them to the output: an IDR picture at the start of each intra
// period, P pictures over a sliding window of the latest reconstructions, and non-reference B pictures
// between the anchors. The source and reconstruction previews go to the host's targets. The thread is
// scheduled with one mutex, one condition variable and a named state.
//
// Not yet: the picture-job queue, the rate controls, reference B pictures and pyramids, the composer's
// SEI and timing records, fields and MBAFF, SSIM, settings updates in sessions with B pictures. For
// other settings Init builds the sequence, releases it again and returns kInitNotYet, so that the
// interface layer fails cleanly.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/bitstream/bit_writer.h"
#include "core/deblock/row_driver.h"
#include "core/macroblock/slice_coder.h"
#include "core/transform/intra_pred.h"
#include "core/transform/quant_tables.h"
#include "core/transform/residual.h"
#include "dispatch/dispatcher.h"
#include "encoder/access_unit_assembler.h"
#include "encoder/avc_state.h"
#include "encoder/encoder_interface.h"
#include "encoder/precoded_unit.h"
#include "model/lookahead_settings.h"
#include "model/picture_record.h"
#include "model/printers.h"
#include "model/sequence_context.h"
#include "platform/allocator.h"
#include "platform/cpu_features.h"
#include "platform/thread.h"

namespace tvh::__lib_inque__ {
class src_queue_c;
class src_frame_c;
}  // namespace tvh::__lib_inque__

namespace tvh {

// Init's result while the session part is not built.
inline constexpr int kInitNotYet = -1;

class CVideoEncoderAVC : public CExtAllacator, public IAVCEncoder {
 public:
  CVideoEncoderAVC(AllocFn alloc, FreeFn free, const HostCallbacks* callbacks);
  CVideoEncoderAVC(AllocFn alloc, FreeFn free);
  ~CVideoEncoderAVC() override;
  CVideoEncoderAVC(const CVideoEncoderAVC&) = delete;
  CVideoEncoderAVC& operator=(const CVideoEncoderAVC&) = delete;

  uint32_t IsInitialised() override { return state_.load(); }

  int LoadSettingsFile(const char* path, WorkingSettings* settings, PictureFormat* format,
                       SettingsFileNames* names) override;
  int LoadSettingsList(const char* const* list, WorkingSettings* settings, PictureFormat* format,
                       SettingsFileNames* names) override;
  int SaveSettingsFile(const char* path, WorkingSettings* settings, PictureFormat* format,
                       SettingsFileNames* names) override;
  int DefaultSettings(WorkingSettings* settings, PictureFormat* format) override;
  int ApplySettings(WorkingSettings* settings, PictureFormat* format) override;
  int GetSettings(WorkingSettings* settings, PictureFormat* format) override;
  int ImportSettings(WorkingSettings* settings, PictureFormat* format) override;
  int UpdateSettings(WorkingSettings* settings, PictureFormat* format) override;
  int SetParamSet(const uint8_t* data, int32_t size) override;
  int ApplyPerformanceLevel(WorkingSettings* settings, PictureFormat* format) override;

  int Init(IVideoCallback* output, int32_t payloadCapacity) override;
  int Finish() override;
  int Done() override;
  int Restart(uint32_t anchorNumber) override;
  int Stop() override;
  int Abort() override;
  int Flush() override;
  int PutFrame(EncoderFrame* frame) override;
  int GetParSets(uint8_t* buffer, int32_t* size) override;
  int GetStatistics(EncoderStatistics* statistics) override;
  int ReturnOne() override { return 1; }
  int PrintSummary(FILE* file) override;
  uint32_t TakeError() override { return error_.exchange(0); }
  void SetError(uint32_t error) override { error_.store(error); }
  void* NewSegment() override;

  // Fills the CPU feature word for `settings`' CpuOpt, the instance's kernel tables and the CPU name.
  void SelectKernels(WorkingSettings* settings);
  const CpuFeatures& cpuFeatures() const { return cpuFeatures_; }
  const LookaheadSettings& lookaheadSettings() const { return lookahead_; }
  CAVCState* sequenceState() { return sequenceState_.get(); }
  // The reconstruction of the picture being delivered (luma, Cb, Cr planes of the aligned size, one
  // after another, in the stream's sample size); valid inside IVideoCallback::WritePicture.
  const uint8_t* reconstructionPlanes() const { return reconstruction_.data(); }

 private:
  // The encoding thread's state; the host's thread and the encoding thread meet under loopMutex_.
  enum class LoopState { kIdle, kRunning, kStopping };

  void Construct(const HostCallbacks* callbacks);
  // True when the first road can code these settings.
  bool SessionSupported() const;
  int StartSession();
  // Kernels, quantiser tables, slice coders and reconstruction planes for the settings in force.
  int BuildCodingTools();
  // After new parameter sets: the sequence context and the coding tools again.
  int RefreshSequence();
  void EncodeLoop();
  // Codes one frame, an IDR picture at the start of each intra period and a P picture over the latest
  // references otherwise, and hands the access unit to the output: 0, or 1 when the output refused it.
  int EncodePicture(__lib_inque__::src_frame_c* frame);
  template <typename Sample>
  void CodeSlices(__lib_inque__::src_frame_c* frame, bool idr, bool bPicture, int32_t poc);
  // Files the reconstruction just coded as the newest reference, its margins padded.
  template <typename Sample>
  void FileReference(int32_t poc);
  int32_t BuildBLists(int32_t refCount, int32_t poc, uint32_t* list1Swapped);
  // The access unit of the picture just coded, into accessUnit_ and encodedPicture_: header units through
  // the composer, the slices, the trailing units, and the side-record fields (video_encoder_output.cpp).
  void AssembleAccessUnit(__lib_inque__::src_frame_c* frame, bool idr, bool bPicture, int32_t qp);
  // A frame that carries a pre-coded access unit: the unit goes out in place of a coded picture, and the
  // next coded picture is an IDR picture. 0, or 1 when the output refused it (video_encoder_output.cpp).
  int PassThroughPicture(__lib_inque__::src_frame_c* frame);
  void StopLoop();
  // Copies the frame's source and reconstruction into the preview targets the host gave with it.
  void DeliverPreviews(__lib_inque__::src_frame_c* frame);
  template <typename Sample>
  void FillPreview(const Sample* const planes[3], const int32_t strides[3], PreviewPicture* preview);
  // PSNR of the picture just coded against its source, into the statistics.
  void MeasureQuality(__lib_inque__::src_frame_c* frame);
  // SSIM of the luma plane just coded against its source, into the statistics (video_encoder_output.cpp).
  void MeasureSsim(__lib_inque__::src_frame_c* frame);
  // Builds the sequence: geometry, SPS, its extension, the PPS list and the sequence context.
  int BuildSequence();
  void ReleaseSession();

  HostCallbacks callbacks_;
  PrinterTable printers_;  // the host's printers for the source queue
  std::atomic<uint32_t> state_{0};
  IVideoCallback* output_ = nullptr;
  int32_t payloadCapacity_ = 0;
  uint8_t* payload_ = nullptr;  // aligned block of payloadCapacity_ bytes
  EncodedPicture encodedPicture_;
  OwnedPtr<CAVCState> sequenceState_;
  EncoderStatistics statistics_;
  OsMutex statisticsMutex_;
  bool statisticsMutexReady_ = false;
  SequenceContext sequenceContext_;
  bool sequenceContextBuilt_ = false;
  std::atomic<uint32_t> error_{0};
  uint8_t* parameterBlock_ = nullptr;  // 4096 bytes once stored
  int32_t parameterBlockSize_ = 0;
  int32_t framesPut_ = 0;
  LookaheadSettings lookahead_;
  uint16_t lookaheadCosts_[64] = {};
  uint32_t newSegment_ = 0;
  uint32_t segmentCounter_ = 0;
  CpuFeatures cpuFeatures_{};
  CSIMDDispatcher dispatcher8_;
  CSIMDDispatcher_16bit dispatcher16_;

  // Session.
  __lib_inque__::src_queue_c* sourceQueue_ = nullptr;
  transform::IntraPredKernels intraKernels_{};
  transform::ResidualKernels residualKernels_{};
  transform::QuantTables quantTables_{};
  bool quantTablesReady_ = false;
  std::vector<std::unique_ptr<SliceCoder>> slices_;
  AlignedBuffer<uint8_t> reconstruction_;  // three planes of the aligned size
  AlignedBuffer<uint8_t> previewSamples_;  // three packed planes of the visible size
  AlignedBuffer<uint8_t> ssimPlane_;       // the reconstructed luma at the source's pitch
  colour::ConverterContext* previewConverter_ = nullptr;
  std::vector<MacroblockInfo> macroblocks_;
  deblock::DeblockKernels deblockKernels_{};
  deblock::PictureDeblocker deblocker_;
  std::vector<deblock::DeblockSlice> deblockSlices_;
  // Reference frames in a ring: planes of the padded geometry (luma, Cb, Cr bufferSize each), newest
  // at referenceNewest_. Every coded picture is a reference and the window slides over the oldest.
  static constexpr int32_t kMaxReferences = 16;
  AlignedBuffer<uint8_t> referencePlanes_[kMaxReferences];
  PictureRecord referenceRecords_[kMaxReferences];
  uint32_t referenceIds_[kMaxReferences] = {};
  int32_t referenceSlots_ = 0;  // allocated ring slots: max_num_ref_frames, at least 1
  int32_t referenceCount_ = 0;  // frames filed since the IDR picture, at most referenceSlots_
  int32_t referenceNewest_ = 0;
  uint32_t nextReferenceId_ = 0;
  AlignedBuffer<uint8_t> referenceMotion_[kMaxReferences];  // per slot, a motion record per macroblock
  AlignedBuffer<uint8_t> pictureMotion_;                    // the motion of the reference picture being coded
  const PictureRecord* refList0_[kMaxReferences] = {};
  uint32_t refList0Ids_[kMaxReferences] = {};
  const PictureRecord* refList1_[kMaxReferences] = {};
  uint32_t refList1Ids_[kMaxReferences] = {};
  int32_t idrDisplayNumber_ = 0;  // display number of the last IDR picture
  int32_t periodPosition_ = 0;    // pictures since the last IDR picture, of the picture being coded
  uint32_t idrPictures_ = 0;
  bool idrNext_ = true;  // the next picture starts a new intra period
  AccessUnitAssembler assembler_{allocFn(), freeFn()};
  passthrough::PassThroughState passThroughState_;
  BitWriter unitScratch_;
  BitWriter accessUnit_;
  bool writersOpen_ = false;
  std::thread loopThread_;
  std::mutex loopMutex_;
  std::condition_variable loopCondition_;
  LoopState loopState_ = LoopState::kIdle;
  int32_t framesAccepted_ = 0;  // frames the source queue took
  int32_t framesCoded_ = 0;     // frames coded and delivered (or refused by the output)
  uint32_t picturesCoded_ = 0;
  bool outputFailed_ = false;
  bool resendParameterSets_ = false;
  int64_t startTime_ = 0;  // microseconds, at Init
  // Held by the encoding thread around each picture and by the host's thread while it reads or parks
  // settings, so that parameter sets never change under a picture in flight.
  std::mutex sequenceMutex_;
};

// Builds an instance over the pair (both or neither; the C library's otherwise) and, when given, the
// host's callbacks; null when memory ran out or a part failed to build. DestroyEncoderInstance frees it.
IAVCEncoder* CreateVideoEncoderAVC(AllocFn alloc, FreeFn free, const HostCallbacks* callbacks);

}  // namespace tvh
