/*
 * Checks that a byte stream is cut into the same NAL units wherever the input chunks end, and that
 * framing and emulation prevention can be undone. SplitNalUnit carries its progress in a state
 * object and an output length, consumes part or all of its input and stops when a unit is
 * complete. The Split helper drives it over a whole stream and collects the units, while some
 * tests call it directly to pin return values and phases. A call with no data marks the end of the
 * stream and completes the last unit.
 */
#include "reencode/bitstream/nal_splitter.h"

#include <gtest/gtest.h>

#include <vector>

namespace tvh::reencode {
namespace {

// A copy of what the state and buffer hold when a unit completes. The first one collected is
// whatever precedes the first start code, so a stream that opens with a start code yields an empty
// unit with header 0.
struct Unit {
  uint32_t header;
  std::vector<uint8_t> payload;
  bool truncated;
  uint32_t trailingZeros;
};

// Feeds the stream in chunks of the given sizes (the last size repeats) and collects every unit.
std::vector<Unit> Split(const std::vector<uint8_t>& stream, std::vector<size_t> chunks, uint32_t limit = 64) {
  NalSplitState state;
  std::vector<uint8_t> buffer(limit);
  // SplitNalUnit appends at this length across calls, so it must survive from chunk to chunk and
  // go back to zero only once a unit has been taken.
  uint32_t length = 0;
  std::vector<Unit> units;
  auto take = [&] {
    units.push_back({state.currentHeader,
                     {buffer.begin(), buffer.begin() + length},
                     state.currentTruncated != 0,
                     state.currentTrailingZeros});
    length = 0;
  };
  size_t at = 0, chunk = 0;
  while (at < stream.size()) {
    // Sizes {2, 1} cut a five-byte stream into 2, 1, 1 and 1, as the index stops at the last entry
    // and the size at what is left.
    size_t size = std::min(chunks[std::min(chunk++, chunks.size() - 1)], stream.size() - at);
    size_t offset = 0;
    // A call can stop at a unit boundary inside the chunk, so the rest of the chunk is offered
    // again from the returned offset.
    while (offset < size) {
      offset +=
          SplitNalUnit(&state, stream.data() + at + offset, size - offset, buffer.data(), &length, limit);
      if (state.phase == kNalBoundary) take();
    }
    at += size;
  }
  // No start code follows the last unit, so this empty call is what completes it.
  SplitNalUnit(&state, nullptr, 0, buffer.data(), &length, limit);
  take();
  return units;
}

TEST(NalSplitter, FourBytePrefixAtTheStart) {
  NalSplitState state;
  uint8_t buffer[16];
  uint32_t length = 0;
  const uint8_t chunk[] = {0, 0, 0, 1, 0x67, 0x42};
  // Four prefix bytes and the header are consumed. 0x42 is left for the next call because it
  // belongs to the payload of the unit just announced.
  EXPECT_EQ(SplitNalUnit(&state, chunk, sizeof chunk, buffer, &length, sizeof buffer), 5u);
  EXPECT_EQ(state.phase, kNalBoundary);
  EXPECT_EQ(state.currentHeader, 0u);
  EXPECT_EQ(state.nextHeader, 0x67u);
  EXPECT_EQ(length, 0u);
}

TEST(NalSplitter, SameUnitsHoweverTheStreamIsCut) {
  // Units: 0x67 {42 00 1F}, 0x68 {CE 00 00 03 01} then a trailing zero byte before a four-byte start code,
  // 0x65 {88 84 00 00 02}.
  const std::vector<uint8_t> stream = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1F, 0,    0,    1,    0x68, 0xCE, 0,
                                       0, 3, 1, 0, 0,    0,    0,    1,    0x65, 0x88, 0x84, 0,    0,    2};
  // The 03 escape byte is still there: splitting leaves emulation prevention in place. Zeros
  // inside or at the start of a run that turns out not to be a start code must come back as
  // payload too, as in 84 00 00 02.
  const std::vector<std::vector<uint8_t>> payloads = {
      {}, {0x42, 0x00, 0x1F}, {0xCE, 0, 0, 3, 1}, {0x88, 0x84, 0, 0, 2}};
  const std::vector<uint32_t> headers = {0, 0x67, 0x68, 0x65};
  // Four zeros stand before the 01 that closes unit 0x68. Three belong to the start code and one
  // is counted as trailing.
  const std::vector<uint32_t> trailingZeros = {0, 0, 1, 0};
  // Size 1 puts each byte in a call of its own, and 100 offers the whole 28-byte stream at once.
  for (size_t chunk : {1, 2, 3, 5, 7, 100}) {
    auto units = Split(stream, {chunk});
    ASSERT_EQ(units.size(), payloads.size()) << "chunk " << chunk;
    for (size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(units[i].header, headers[i]) << "chunk " << chunk << " unit " << i;
      EXPECT_EQ(units[i].payload, payloads[i]) << "chunk " << chunk << " unit " << i;
      EXPECT_EQ(units[i].trailingZeros, trailingZeros[i]) << "chunk " << chunk << " unit " << i;
      EXPECT_FALSE(units[i].truncated);
    }
  }
}

TEST(NalSplitter, PrefixSplitOverThreeCalls) {
  NalSplitState state;
  uint8_t buffer[16];
  uint32_t length = 0;
  const uint8_t a[] = {0xAB, 0}, b[] = {0, 1}, c[] = {0x65, 0x77};
  EXPECT_EQ(SplitNalUnit(&state, a, 2, buffer, &length, 16), 2u);
  EXPECT_EQ(SplitNalUnit(&state, b, 2, buffer, &length, 16), 2u);
  // The start code is complete but its header byte has not arrived, so the unit cannot be handed
  // over yet.
  EXPECT_EQ(state.phase, kNalHeaderAhead);
  EXPECT_EQ(SplitNalUnit(&state, c, 2, buffer, &length, 16), 1u);  // the header byte only
  EXPECT_EQ(state.phase, kNalBoundary);
  EXPECT_EQ(state.nextHeader, 0x65u);
  // The two zeros that arrived in separate calls turned out to be part of the prefix and must not
  // count as payload.
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(buffer[0], 0xAB);
}

TEST(NalSplitter, EndOfStreamCompletesTheUnit) {
  auto units = Split({0, 0, 1, 0x09, 0xF0, 0, 0}, {100});
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[1].header, 0x09u);
  EXPECT_EQ(units[1].payload, std::vector<uint8_t>{0xF0});
  EXPECT_EQ(units[1].trailingZeros, 2u);  // every zero byte at the stream's end
  NalSplitState state;
  uint32_t length = 0;
  // Ending a stream that never delivered a byte works with no buffer and a limit of 0.
  SplitNalUnit(&state, nullptr, 0, nullptr, &length, 0);
  EXPECT_EQ(state.nextHeader, kNalHeaderEndOfStream);
}

TEST(NalSplitter, OversizedUnitIsFlaggedNotCut) {
  std::vector<uint8_t> stream = {0, 0, 1, 0x65};
  for (int i = 0; i < 40; ++i) stream.push_back(0x11);
  stream.insert(stream.end(), {0, 0, 1, 0x41, 0x22});
  // The limit of 16 is far below the 40 payload bytes, and chunks of 3 spread the overflow over
  // many calls.
  auto units = Split(stream, {3}, 16);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_TRUE(units[1].truncated);
  EXPECT_EQ(units[1].payload.size(), 16u);
  // The rest of the long unit does not turn up as a unit of its own; the next one is whole.
  EXPECT_EQ(units[2].header, 0x41u);
  EXPECT_EQ(units[2].payload, std::vector<uint8_t>{0x22});
  EXPECT_FALSE(units[2].truncated);
}

TEST(NalSplitter, EmulationPreventionRoundTrip) {
  const std::vector<uint8_t> rbsp = {0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0};
  // Twice the input is ample: the worst case, a run of zeros, gains one escape byte for every two
  // input bytes.
  std::vector<uint8_t> escaped(rbsp.size() * 2);
  escaped.resize(AddEmulationPrevention(rbsp.data(), rbsp.size(), escaped.data()));
  // The zero count restarts after each escape. The five leading zeros become 00 00 03 00 00 03 00,
  // and the 01 after them needs no escape because a single zero precedes it. 04 needs none either,
  // while the zeros at the end are closed with 03.
  const std::vector<uint8_t> expected = {0, 0, 3, 0, 0, 3, 0, 1, 0, 0, 3, 2, 0, 0, 3, 3, 0, 0, 4, 0, 0, 3};
  EXPECT_EQ(escaped, expected);
  std::vector<uint8_t> back(escaped.size());
  back.resize(RemoveEmulationPrevention(escaped.data(), escaped.size(), back.data()));
  EXPECT_EQ(back, rbsp);
}

TEST(NalSplitter, FramedUnitsSplitBackToTheirPayloads) {
  const std::vector<uint8_t> rbsp = {0x42, 0, 0, 1, 0, 0, 0, 0x80};
  std::vector<uint8_t> stream(64);
  size_t length = FrameNalUnit(0x67, rbsp.data(), rbsp.size(), stream.data(), stream.size());
  ASSERT_GT(length, 0u);
  // Passing two bytes makes the payload 42 00, which ends in zero.
  length += FrameNalUnit(0x68, rbsp.data(), 2, stream.data() + length, stream.size() - length);
  stream.resize(length);
  auto units = Split(stream, {3});
  ASSERT_EQ(units.size(), 3u);
  std::vector<uint8_t> back(units[1].payload.size());
  // The split payload is still escaped, so the escapes have to go before it can equal the original
  // bytes.
  back.resize(RemoveEmulationPrevention(units[1].payload.data(), units[1].payload.size(), back.data()));
  EXPECT_EQ(units[1].header, 0x67u);
  EXPECT_EQ(back, rbsp);
  EXPECT_EQ(units[2].header, 0x68u);
  // A payload ending in zero is closed by an escape byte, so it loses nothing to zero stripping.
  EXPECT_EQ(units[2].payload, (std::vector<uint8_t>{0x42, 0, 3}));

  uint8_t small[8];
  // A return of 0 means the unit does not fit. This one needs 15 bytes: four for the start code,
  // one header, eight payload bytes and two escapes.
  EXPECT_EQ(FrameNalUnit(0x67, rbsp.data(), rbsp.size(), small, sizeof small), 0u);
  EXPECT_EQ(FrameNalUnit(0x67, rbsp.data(), 1, small, 5), 0u);
  // One payload byte needs exactly 4 + 1 + 1 = 6, so 5 fails and 6 is filled to the last byte.
  EXPECT_EQ(FrameNalUnit(0x67, rbsp.data(), 1, small, 6), 6u);
}

}  // namespace
}  // namespace tvh::reencode
