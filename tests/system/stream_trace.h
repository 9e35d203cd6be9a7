// The coded pictures of a stream as an independent reader sees them: FFmpeg's trace_headers filter prints
// every syntax element, and the pictures are rebuilt from that log: NAL unit type and nal_ref_idc of the
// first slice, slice_type, the picture order count (8.2.1.1, type 0) and pic_struct of the picture-timing
// SEI, then the display number of each picture from its IDR period and order count.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "time_stamp_check.h"

namespace tvh::test {

// The stream's syntax as FFmpeg's trace_headers filter reads it, or empty without FFmpeg.
inline std::string TraceHeaders(const std::vector<uint8_t>& stream) {
  if (std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0) return {};
  // One file per call: ctest runs tests side by side.
  static int calls = 0;
  const std::string path =
      ::testing::TempDir() + "tv_trace_" + std::to_string(getpid()) + "_" + std::to_string(++calls) + ".264";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return {};
  std::fwrite(stream.data(), 1, stream.size(), file);
  std::fclose(file);
  const std::string command = "ffmpeg -hide_banner -nostats -loglevel trace -f h264 -i " + path +
                              " -c:v copy -bsf:v trace_headers -f null - 2>&1";
  std::string log;
  if (FILE* pipe = popen(command.c_str(), "r"); pipe != nullptr) {
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) log += line;
    pclose(pipe);
  }
  std::remove(path.c_str());
  return log;
}

// Lines of the trace that give `name` the value `value`.
inline int TracedCount(const std::string& log, const std::string& name, const std::string& value) {
  int count = 0;
  for (size_t at = log.find(" " + name + " "); at != std::string::npos;
       at = log.find(" " + name + " ", at + 1)) {
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end - at);
    const std::string tail = " = " + value;
    count += line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  }
  return count;
}

struct CodedPicture {
  int nalType = 0;            // of the first slice: 5 IDR, 1 other
  int refIdc = 0;             // nal_ref_idc of the first slice
  int sliceType = -1;         // slice_type % 5 of the first slice: 0 P, 1 B, 2 I
  int poc = 0;                // PicOrderCnt of the frame
  int picStruct = -1;         // pic_struct of the picture-timing SEI, -1 without one
  long cpbRemovalDelay = -1;  // of the picture-timing SEI, -1 without the buffer model's delays
  long dpbOutputDelay = -1;
  bool bufferingPeriod = false;  // the unit carries a buffering-period SEI
  int display = -1;              // display number over the whole stream

  // 'D' IDR, 'I', 'P', 'B' a reference B picture, 'b' a non-reference one.
  char Kind() const {
    if (nalType == 5) return 'D';
    if (sliceType == 2) return 'I';
    if (sliceType == 0) return 'P';
    return refIdc != 0 ? 'B' : 'b';
  }
};

// One access unit per "Packet:" of the trace, in coding order.
inline std::vector<CodedPicture> ReadCodedPictures(const std::string& log) {
  std::vector<CodedPicture> pictures;
  int maxPocLsb = 16;
  int nalType = 0, refIdc = 0;
  bool inPacket = false, firstSlice = false, sliceDone = false;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("[trace_headers");
    if (at == std::string::npos) continue;
    const size_t close = line.find("] ", at);
    if (close == std::string::npos) continue;
    const std::string body = line.substr(close + 2);
    if (body.rfind("Packet:", 0) == 0) {
      pictures.emplace_back();
      inPacket = true, firstSlice = sliceDone = false;
      continue;
    }
    if (inPacket && body.rfind("Buffering Period", 0) == 0) pictures.back().bufferingPeriod = true;
    // "<position> <name> <bits> = <value>"
    std::istringstream fields(body);
    std::string position, name, bits, equals;
    long value = 0;
    if (!(fields >> position >> name >> bits >> equals >> value) || equals != "=") continue;
    if (name == "log2_max_pic_order_cnt_lsb_minus4") maxPocLsb = 1 << (value + 4);
    if (!inPacket) continue;
    CodedPicture& p = pictures.back();
    if (name == "nal_unit_type") nalType = int(value);
    if (name == "nal_ref_idc") refIdc = int(value);
    if (name == "pic_struct") p.picStruct = int(value);
    if (name == "cpb_removal_delay") p.cpbRemovalDelay = value;
    if (name == "dpb_output_delay") p.dpbOutputDelay = value;
    if (name == "first_mb_in_slice") firstSlice = value == 0 && !sliceDone;
    if (!firstSlice) continue;
    if (name == "slice_type") p.nalType = nalType, p.refIdc = refIdc, p.sliceType = int(value % 5);
    if (name == "pic_order_cnt_lsb") p.poc = int(value), sliceDone = true, firstSlice = false;
  }
  // Order counts from their low bits (8.2.1.1), then display numbers: each IDR period in order-count order.
  int prevMsb = 0, prevLsb = 0;
  for (CodedPicture& p : pictures) {
    if (p.nalType == 5) prevMsb = prevLsb = 0;
    const int lsb = p.poc;
    int msb = prevMsb;
    if (lsb < prevLsb && prevLsb - lsb >= maxPocLsb / 2) msb = prevMsb + maxPocLsb;
    if (lsb > prevLsb && lsb - prevLsb > maxPocLsb / 2) msb = prevMsb - maxPocLsb;
    p.poc = msb + lsb;
    if (p.refIdc != 0) prevMsb = msb, prevLsb = lsb;
  }
  int base = 0;
  for (size_t start = 0; start < pictures.size();) {
    size_t end = start + 1;
    while (end < pictures.size() && pictures[end].nalType != 5) ++end;
    std::vector<CodedPicture*> period;
    for (size_t i = start; i < end; ++i) period.push_back(&pictures[i]);
    std::stable_sort(period.begin(), period.end(),
                     [](const CodedPicture* a, const CodedPicture* b) { return a->poc < b->poc; });
    for (CodedPicture* p : period) p->display = base++;
    start = end;
  }
  return pictures;
}

// Display numbers in coding order, and the kinds of the pictures in display order.
inline std::vector<int> CodingOrder(const std::vector<CodedPicture>& pictures) {
  std::vector<int> order;
  for (const CodedPicture& p : pictures) order.push_back(p.display);
  return order;
}
inline std::string KindsInDisplayOrder(const std::vector<CodedPicture>& pictures) {
  std::string kinds(pictures.size(), '?');
  for (const CodedPicture& p : pictures) {
    if (p.display >= 0 && size_t(p.display) < kinds.size()) kinds[size_t(p.display)] = p.Kind();
  }
  return kinds;
}

// Output times in clock ticks by display number (C.1.2, C.2.2): each unit is removed cpb_removal_delay
// ticks after the last unit with a buffering period before it (after the one before that for a unit
// that has one itself) and output dpb_output_delay ticks later. Empty when a unit lacks the delays.
inline std::vector<long> OutputTimes(const std::vector<CodedPicture>& pictures) {
  std::vector<long> times(pictures.size(), 0);
  long anchor = 0;  // removal time of the last unit with a buffering period
  for (size_t i = 0; i < pictures.size(); ++i) {
    const CodedPicture& p = pictures[i];
    if (p.cpbRemovalDelay < 0 || p.dpbOutputDelay < 0 || p.display < 0 || size_t(p.display) >= times.size())
      return {};
    const long removal = i == 0 ? 0 : anchor + p.cpbRemovalDelay;
    if (p.bufferingPeriod) anchor = removal;
    times[size_t(p.display)] = removal + p.dpbOutputDelay;
  }
  return times;
}

// The access units of a stream that has a delimiter in front of each, in coding order.
inline std::vector<std::vector<uint8_t>> SplitAtDelimiters(const std::vector<uint8_t>& stream) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1f) == 9)
      starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
  }
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    units.emplace_back(stream.begin() + long(starts[k]), stream.begin() + long(end));
  }
  return units;
}

}  // namespace tvh::test
