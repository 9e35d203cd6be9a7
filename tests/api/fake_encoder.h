// An encoder object that records the calls the interface makes and answers them from fields the test sets,
// so that the interface layer can be driven without a running encoder.
#pragma once

#include <string>
#include <vector>

#include "encoder/encoder_interface.h"
#include "model/settings_file.h"

namespace tvh::test {

// Stands in for the encoder behind an instance handle: calls are noted by name, frames and
// settings are copied, and results come from public fields. A test gets the object through the
// static pointer that the factory sets, changes fields before a call and reads the notes after it.
// The session state follows Init and Done, and the output callback kept from Init lets a test play
// the encoding loop. Settings files and default settings go to the real functions.
class FakeEncoder final : public IAVCEncoder {
 public:
  // The one fake that the factory below hands out; the handle owns and deletes it.
  static FakeEncoder* last;
  static IAVCEncoder* Factory(const HostCallbacks*) { return last = new FakeEncoder; }

  // In call order, but just for the methods that use Note; SetParamSet or GetSettings, for
  // example, leave no entry.
  std::vector<std::string> calls;
  // Copies of the frame records; the pointers inside them still lead to the caller's data.
  std::vector<EncoderFrame> frames;
  IVideoCallback* output = nullptr;
  // 0 before a session, 1 after a successful Init, 2 after Done. Nothing here returns it to 0, so
  // a test that starts another session on the same handle does that itself.
  uint32_t state = 0;
  int initResult = 0;
  int putResult = 0;
  int applyResult = 0;
  EncoderStatistics statistics{};
  WorkingSettings settings{};
  PictureFormat format{};
  std::vector<uint8_t> paramSet;
  std::vector<std::string>* trail = nullptr;  // survives the fake: destruction is recorded here too

  ~FakeEncoder() override {
    if (trail != nullptr) trail->push_back("~");
  }
  uint32_t IsInitialised() override { return state; }
  int LoadSettingsFile(const char* path, WorkingSettings* s, PictureFormat* f,
                       SettingsFileNames* n) override {
    // The qualification is needed: the plain name would find this member function, which hides the
    // one in the namespace.
    return tvh::LoadSettingsFile(path, s, f, n);
  }
  int LoadSettingsList(const char* const* list, WorkingSettings* s, PictureFormat* f,
                       SettingsFileNames* n) override {
    return tvh::LoadSettingsList(list, s, f, n);
  }
  int SaveSettingsFile(const char* path, WorkingSettings* s, PictureFormat* f,
                       SettingsFileNames* n) override {
    return tvh::SaveSettingsFile(path, s, f, n);
  }
  int DefaultSettings(WorkingSettings* s, PictureFormat* f) override { return ::tvh::DefaultSettings(s, f); }
  int ApplySettings(WorkingSettings* s, PictureFormat* f) override {
    Note("ApplySettings");
    // Stored before applyResult is returned, so a test can also inspect settings that the fake
    // rejects.
    settings = *s;
    format = *f;
    return applyResult;
  }
  // Answers with whatever was applied last or a test wrote into the fields, which is how tests
  // choose the settings the interface sees.
  int GetSettings(WorkingSettings* s, PictureFormat* f) override {
    *s = settings;
    *f = format;
    return 0;
  }
  int ImportSettings(WorkingSettings*, PictureFormat*) override { return 0; }
  int UpdateSettings(WorkingSettings* s, PictureFormat* f) override {
    Note("UpdateSettings");
    settings = *s;
    format = *f;
    return 0;
  }
  int SetParamSet(const uint8_t* data, int32_t size) override {
    paramSet.assign(data, data + size);
    return 0;
  }
  int ApplyPerformanceLevel(WorkingSettings*, PictureFormat*) override { return 0; }
  int Init(IVideoCallback* out, int32_t) override {
    Note("Init");
    output = out;
    // A failed Init leaves the state as it was, so the next attempt is not taken for a second
    // Init.
    if (initResult == 0) state = 1;
    return initResult;
  }
  int Finish() override { return Note("Finish"); }
  int Done() override {
    Note("Done");
    state = 2;
    return 0;
  }
  int Restart(uint32_t) override { return Note("Restart"); }
  int Stop() override { return Note("Stop"); }
  int Abort() override { return Note("Abort"); }
  int Flush() override { return Note("Flush"); }
  int PutFrame(EncoderFrame* frame) override {
    Note("PutFrame");
    // Recorded whatever putResult says, while the statistics count accepted frames only.
    frames.push_back(*frame);
    if (putResult == 0) ++statistics.framesPut;
    return putResult;
  }
  int GetParSets(uint8_t*, int32_t*) override { return -1; }
  int GetStatistics(EncoderStatistics* out) override {
    *out = statistics;
    return 0;
  }
  int ReturnOne() override { return 1; }
  int PrintSummary(FILE*) override { return 0; }
  uint32_t TakeError(const char** what = nullptr) override {
    if (what != nullptr) *what = nullptr;
    return 0;
  }
  void SetError(uint32_t, const char* = nullptr) override {}
  void* NewSegment() override {
    Note("NewSegment");
    return nullptr;
  }

 private:
  // The constant 0 lets a method note its call and report success in one expression.
  int Note(const char* name) {
    calls.emplace_back(name);
    if (trail != nullptr) trail->emplace_back(name);
    return 0;
  }
};

}  // namespace tvh::test
