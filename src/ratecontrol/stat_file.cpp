// The multipass statistics: an 8-byte header ("AVCS", version 7, record size 68) followed by one 68-byte
// record per coded picture, little-endian, in a file or in host memory.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ratecontrol/abr_rc.h"

namespace tvh {
namespace {

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void WriteHeader(uint8_t* p) {
  PutU32(p, kStatFileMagic);
  PutU16(p + 4, kStatFileVersion);
  PutU16(p + 6, static_cast<uint16_t>(kStatRecordSize));
}

// Copies the record out as 17 words of 4 bytes, its 68 bytes in field order, and stores each word
// low byte first, so that the file reads the same on any host. A change to the fields of
// StatFileRecord therefore changes the file format too, and ReadRecord has to mirror it.
void WriteRecord(uint8_t* p, const StatFileRecord& record) {
  uint32_t words[17];
  std::memcpy(words, &record, sizeof(words));
  for (int i = 0; i < 17; ++i) PutU32(p + 4 * i, words[i]);
}

StatFileRecord ReadRecord(const uint8_t* p) {
  uint32_t words[17];
  for (int i = 0; i < 17; ++i) words[i] = GetU32(p + 4 * i);
  StatFileRecord record;
  std::memcpy(&record, words, sizeof(words));
  return record;
}

// A record that the planning can use: a known picture type, and a duration the buffer model can count.
bool RecordIsPlausible(const StatFileRecord& r) {
  // ReadStatFile uses the type as an index into kScaleFactor, so a record has to pass here before
  // its type is used.
  return r.type <= kRcTypeRefB && r.duration <= 12;
}

}  // namespace

// Looks at the header and the length only, not at the records. The file must hold the header and a
// whole number of records, at least one: 76 or 144 bytes pass, 8 or 100 do not.
bool StatFileUsable(const char* path) {
  std::FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (file == nullptr) return false;
  uint8_t header[kStatHeaderSize] = {};
  // The header has to be read before the seek to the end, which moves the file position.
  const bool read = std::fread(header, 1, sizeof(header), file) == sizeof(header);
  const bool sized = std::fseek(file, 0, SEEK_END) == 0;
  const long size = sized ? std::ftell(file) : -1;
  std::fclose(file);
  if (!read || size < static_cast<long>(kStatHeaderSize + kStatRecordSize) ||
      (size - kStatHeaderSize) % kStatRecordSize != 0) {
    return false;
  }
  return GetU32(header) == kStatFileMagic && GetU16(header + 4) == kStatFileVersion &&
         GetU16(header + 6) == kStatRecordSize;
}

// Clears both directions first, then turns on what the pass needs. Pass 2 gets an input and an
// output, any other pass from 1 up only an output, and a lower one neither.
void ABR_RC::SetupStatFile() {
  const WorkingSettings& s = settings();
  readName_ = writeName_ = nullptr;
  inputImage_ = nullptr;
  inputImageSize_ = 0;
  recordsToSkip_ = recordLimit_ = 0;
  writeStats_ = 0;
  outputBuffer_ = nullptr;
  outputSize_ = nullptr;
  const char* name = s.rc.StatFile[0] ? s.rc.StatFile : nullptr;
  if (pass_ == 2) {
    readName_ = name;
    inputImage_ = s.rc.StatInputBuffer;
    inputImageSize_ = s.rc.StatInputSize;
    recordsToSkip_ = s.rc.StatFirstRecord;
    recordLimit_ = s.rc.StatRecordLimit;
  }
  if (pass_ >= 1) {
    writeStats_ = s.rc.UpdateStatFile;
    // In pass 2 both names are the same file. WriteStatRecord opens it with "wb", which empties
    // it, so ReadStatFile has to run before the first record is written.
    writeName_ = name;
    outputBuffer_ = s.rc.StatOutputBuffer;
    outputSize_ = s.rc.StatOutputSize;
  }
}

// Loads the statistics into two tables: plan_ in the order of the file and byFrame_ by display
// index. An image in host memory takes precedence over the named file. Returns 1 on success; on 0,
// recordCount_ is 0 and the planning has no records to work with.
int32_t ABR_RC::ReadStatFile() {
  recordCount_ = 0;
  FreeArrays();

  const uint8_t* image = inputImage_;
  int64_t size = inputImageSize_;
  uint8_t* loaded = nullptr;
  if (image == nullptr) {
    if (readName_ == nullptr) return 0;
    std::FILE* file = std::fopen(readName_, "rb");
    if (file == nullptr) return 0;
    // A failed seek leaves -1, which the size test below refuses along with files that are too
    // short.
    long end = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) end = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    size = end;
    if (size < kStatHeaderSize + kStatRecordSize || (size - kStatHeaderSize) % kStatRecordSize != 0 ||
        size > INT32_MAX - kStatRecordSize) {
      std::fclose(file);
      return 0;
    }
    loaded = static_cast<uint8_t*>(AllocateZeroed(static_cast<size_t>(size) + kStatRecordSize));
    const bool complete = loaded != nullptr &&
                          std::fread(loaded, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
    std::fclose(file);
    if (!complete) {
      Free(loaded);
      return 0;
    }
    image = loaded;
  }

  // loaded is set only for a file read here and stays null for a host image, so the host's memory
  // is never released.
  auto fail = [&]() {
    Free(loaded);
    FreeArrays();
    recordCount_ = 0;
    return 0;
  };
  // A file has met this size test already; for a host image it is the first one, and it has to
  // come before the header is read.
  if (size < kStatHeaderSize + kStatRecordSize || (size - kStatHeaderSize) % kStatRecordSize != 0)
    return fail();
  if (GetU32(image) != kStatFileMagic || GetU16(image + 4) != kStatFileVersion ||
      GetU16(image + 6) != kStatRecordSize) {
    return fail();
  }

  int64_t count = (size - kStatHeaderSize) / kStatRecordSize;
  int64_t first = 0;
  // Skipping moves the start, the limit then cuts what is left: of 10 records, a skip of 4 and a
  // limit of 3 load records 4 to 6. Either setting clears writeStats_.
  if (recordsToSkip_ > 0) {
    first = recordsToSkip_;
    count -= recordsToSkip_;
    writeStats_ = 0;
  }
  if (recordLimit_ > 0) {
    count = std::min<int64_t>(count, recordLimit_);
    writeStats_ = 0;
  }
  // Reached with nothing to load when the skip is as large as the number of records, or larger.
  if (count <= 0) return fail();

  plan_ = static_cast<StatPlanEntry*>(AllocateZeroed(sizeof(StatPlanEntry) * count));
  byFrame_ = static_cast<StatFileRecord*>(AllocateZeroed(sizeof(StatFileRecord) * count));
  ownsByFrame_ = true;
  if (plan_ == nullptr || byFrame_ == nullptr) return fail();

  // Every record must name a picture type and a slot in the table; a leading B picture that precedes
  // the first loaded record in display order has none and keeps only its plan entry.
  for (int64_t i = 0; i < count; ++i) {
    StatFileRecord record = ReadRecord(image + kStatHeaderSize + (first + i) * kStatRecordSize);
    if (!RecordIsPlausible(record)) return fail();
    // Display indices become relative to the skipped part: with 4 skipped, index 6 goes to slot 2,
    // while index 3 gives -1, is stored as 0 and gets no slot. An index past the end gets no slot
    // either, and of two equal indices the later record stays.
    const int64_t index = static_cast<int64_t>(record.displayIndex) - recordsToSkip_;
    record.displayIndex = static_cast<uint32_t>(std::max<int64_t>(index, 0));
    if (index >= 0 && index < count) byFrame_[index] = record;
    StatPlanEntry& entry = plan_[i];
    entry.record = record;
    const int t = static_cast<int>(record.type);
    // The scale doubles every 6 QP: a QP of 24 gives 4 times the factor of the type.
    entry.firstPassScale = std::exp2((static_cast<double>(record.qp) - 12) / 6) * kScaleFactor[t];
    entry.plannedScale = entry.firstPassScale;
    entry.firstPassBits = static_cast<uint32_t>(record.textureBits + record.headerBits + record.otherBits);
    // Must follow the assignments above, as the prediction is given the entry itself. The plan
    // starts at the scale of the first pass.
    entry.predictedBits = PredictPlanBits(entry, entry.plannedScale);
  }
  Free(loaded);
  recordCount_ = static_cast<int32_t>(count);
  return 1;
}

// Puts the record together in the host's buffer if there is one, otherwise in a local one, and
// writes the same bytes to the file. The first call yields 76 bytes, header included, and later
// ones 68, so the host's buffer needs room for 76.
void ABR_RC::WriteStatRecord() {
  uint8_t local[kStatHeaderSize + kStatRecordSize];
  uint8_t* target = outputBuffer_ != nullptr ? outputBuffer_ : local;
  const int32_t index = static_cast<int32_t>(record_.displayIndex);
  // A qp of 52 drops the record only if its display index was the last one written; with another
  // qp the same index is written again.
  if (index == lastWrittenIndex_ && record_.qp == 52) return;

  // The header goes in front of the first record written, whatever its display index: a stream that
  // opens with leading B pictures writes a picture of index 0 only later.
  size_t bytes = 0;
  if (!statHeaderWritten_) {
    if (writeName_ != nullptr && statFile_ == nullptr) {
      statFile_ = std::fopen(writeName_, "wb");
      ownsStatFile_ = statFile_ != nullptr;
    }
    WriteHeader(target);
    bytes = kStatHeaderSize;
    statHeaderWritten_ = true;
  }
  WriteRecord(target + bytes, record_);
  bytes += kStatRecordSize;
  if (outputSize_ != nullptr) *outputSize_ = static_cast<uint32_t>(bytes);
  // The write comes before the test of statWriteFailed_, so later records are still tried after a
  // failure, but the warning appears once.
  if (statFile_ != nullptr && std::fwrite(target, 1, bytes, statFile_) != bytes && !statWriteFailed_) {
    statWriteFailed_ = true;
    Warn("H.264/AVC Warning: Unable to write the multipass statistics file.");
  }
  lastWrittenIndex_ = index;
}

}  // namespace tvh
