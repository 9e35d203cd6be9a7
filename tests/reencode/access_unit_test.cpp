// The re-encode context in modes 1 and 2: input collected one NAL unit per call however it is cut,
// handed on with 4-byte start codes, SEI user data offered, pictures counted; a missing module fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reencode/picture/reencode_context.h"

namespace tvh::reencode {
namespace {

// A file that cannot be opened gives an empty vector and no error, so a wrong path shows only in
// the expectations of the calling test.
std::vector<uint8_t> ReadStream(const std::string& name) {
  std::ifstream in(std::string(TV_TEST_DATA) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A stand-in decoder module that takes everything and reports nothing.
int32_t StubDecode(ExternalDecoder*, const uint8_t*, uint32_t length) {
  // Reports the whole input as consumed.
  return static_cast<int32_t>(length);
}
uint32_t StubControl(ExternalDecoder*, uint32_t, uint32_t, void*, uint32_t) {
  return 0;
}
void StubClose(ExternalDecoder*, uint32_t) {}
// Frees what StubOpen allocated. StubClose leaves the object alone, so a close followed by a
// release deletes it once.
void StubRelease(ExternalDecoder* d) {
  delete d;
}
ExternalDecoder* StubOpen(void*, void*, void*) {
  auto* d = new ExternalDecoder{};
  d->decode = StubDecode;
  d->control = StubControl;
  d->close = StubClose;
  d->release = StubRelease;
  return d;
}

// Counts the calls that reach the module hooks. The hooks keep a pointer to it, so it must outlive
// the context created with them.
struct Loader {
  int loads = 0, unloads = 0;
  bool present = true;
};
DecoderModuleHooks Hooks(Loader* loader) {
  DecoderModuleHooks h;
  h.user = loader;
  // The lambdas capture nothing and reach the Loader through the user pointer. The load is counted
  // before presence is looked at, so failed attempts count too.
  h.load = [](void* user, const char*) {
    auto* l = static_cast<Loader*>(user);
    l->loads++;
    return l->present ? 1 : 0;
  };
  // Only the expected entry name resolves; any other symbol gives null.
  h.getProc = [](void*, const char* symbol) -> void* {
    return std::string(symbol) == kExternalDecoderEntry ? reinterpret_cast<void*>(&StubOpen) : nullptr;
  };
  h.unload = [](void* user) { static_cast<Loader*>(user)->unloads++; };
  return h;
}

// Owns one re-encode context together with its loader. The destructor body runs before the members
// are destroyed, so the loader is still alive while the context is being torn down.
struct Context {
  Loader loader;
  ReencodeContext* c = nullptr;
  explicit Context(uint32_t mode) {
    ReencodeCreateParams p;
    p.mode = mode;
    p.avgBitrate = 1000000;
    p.modules = Hooks(&loader);
    c = ReencodeContextCreate(&p);
  }
  ~Context() { ReencodeContextDestroy(c); }
};

struct Output {
  bool failed = false;
  std::vector<uint8_t> bytes;
  int pictures = 0;
  std::vector<std::vector<uint8_t>> userData;
};

// Takes the finished output as a host would and sets fill to zero, so that the same bytes are not
// collected again on the next call.
void Deliver(ReencodeContext* c, Output* out) {
  if (c->state != kStateDeliver) return;
  out->bytes.insert(out->bytes.end(), c->selected->data, c->selected->data + c->selected->fill);
  c->selected->fill = 0;
  // The first field of a pair is not counted and leaves pictureComplete set; the second field then
  // counts the two as one picture.
  if (c->pictureComplete && !(c->completed.fieldPair && c->completed.fieldIndex == 0)) {
    out->pictures++;
    c->pictureComplete = 0;
    c->completed = PictureInfo{};
  }
}

// Drives the context as the encoder object does: the stream in pieces of `chunk` bytes, then the stop.
Output Drive(ReencodeContext* c, const std::vector<uint8_t>& stream, size_t chunk) {
  // The chunk must be above zero, otherwise a non-empty stream would never advance. On an error
  // the result holds what was collected until then, with failed set.
  Output out;
  for (size_t pos = 0; pos < stream.size();) {
    const size_t piece = std::min(chunk, stream.size() - pos);
    size_t done = 0;
    // A call may return before it has used the whole piece, since it handles at most one NAL unit;
    // the rest is offered again from the first unused byte.
    while (done < piece) {
      // Cleared before each call, so that a size above zero afterwards belongs to this call and
      // old user data is not collected twice.
      c->sei.userDataSize = 0;
      const uint32_t used =
          ParseInputAccessUnit(c, stream.data() + pos + done, static_cast<uint32_t>(piece - done));
      if (c->mode == 2 && c->seiSeen) {
        c->seiSeen = 0;
        if (c->sei.userDataSize)
          out.userData.emplace_back(c->sei.userData, c->sei.userData + c->sei.userDataSize);
      }
      if (c->state == kStateError) {
        out.failed = true;
        return out;
      }
      Deliver(c, &out);
      done += used;
    }
    pos += piece;
  }
  // Null input of length zero marks the end of the stream, and each call may release more output.
  // The limit of 16 keeps the test from hanging if the end state is never reached.
  for (int guard = 0; guard < 16 && c->state != kStateEnd; ++guard) {
    ParseInputAccessUnit(c, nullptr, 0);
    if (c->state == kStateError) {
      out.failed = true;
      return out;
    }
    Deliver(c, &out);
  }
  // Counts a completion that Deliver left flagged, such as a first field whose second never came.
  if (c->pictureComplete) {
    out.pictures++;
    c->pictureComplete = 0;
  }
  return out;
}

// The units of a byte stream reframed with 4-byte start codes, without trailing zeros.
std::vector<uint8_t> Reframed(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i + 3);
      // Together with the loop's own increment this skips the whole three-byte start code.
      i += 2;
    }
  }
  std::vector<uint8_t> out;
  for (size_t u = 0; u < starts.size(); ++u) {
    // The unit ends where the next three-byte start code begins, and the loop below strips the
    // zeros before it, including the first zero of a four-byte code. In 00 00 01 67 00 00 00 01 68
    // the starts are 3 and 8, so end goes from 5 to 4 and the unit is the single byte 67.
    size_t end = u + 1 < starts.size() ? starts[u + 1] - 3 : s.size();
    while (end > starts[u] && s[end - 1] == 0) end--;
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), s.begin() + static_cast<long>(starts[u]), s.begin() + static_cast<long>(end));
  }
  return out;
}

TEST(ReencodeContext, PassThroughGivesTheSameUnitsHoweverTheInputIsCut) {
  const struct {
    const char* name;
    int pictures;
  } streams[] = {{"baseline.264", 16}, {"high-cabac-init-2-slices.264", 16}, {"high-mbaff.264", 16}};
  for (const auto& [name, frames] : streams) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> stream = ReadStream(name);
    const std::vector<uint8_t> expected = Reframed(stream);
    int pictures = -1;
    // Pieces of one byte split every start code and header across calls; the last size hands the
    // stream over whole. Each size gets a fresh context, because parsing state carries over
    // between calls.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{1000}, stream.size()}) {
      Context ctx(1);
      ASSERT_NE(ctx.c, nullptr);
      const Output out = Drive(ctx.c, stream, chunk);
      ASSERT_FALSE(out.failed) << chunk;
      EXPECT_EQ(out.bytes, expected) << chunk;
      if (pictures < 0) pictures = out.pictures;
      EXPECT_EQ(out.pictures, pictures) << chunk;
      EXPECT_EQ(out.pictures, frames);
    }
  }
}

// An IDR picture, then a P picture whose slice header is 283 bytes long: 16 list modifications of the
// largest difference (MaxPicNum 65536) and explicit weights of -128 for 16 references, then
// slice_qp_delta 5. The header is read whole, its last fields too.
TEST(ReencodeContext, ALongSliceHeaderIsReadWhole) {
  Context ctx(1);
  const Output out = Drive(ctx.c, ReadStream("long-slice-header.264"), 1 << 20);
  ASSERT_FALSE(out.failed) << (ctx.c->refusal ? ctx.c->refusal : "");
  EXPECT_EQ(out.pictures, 2);
  // The P picture is the last one parsed, so parseSlot still points at it.
  const SliceHeaderRecord& p = ctx.c->slots[ctx.c->parseSlot].halves[0].slices[0].header;
  EXPECT_EQ(p.kind, kSliceP);
  EXPECT_EQ(p.frameNum, 1u);
  EXPECT_EQ(p.lumaWeight[0][15], -128);
  EXPECT_EQ(p.chromaOffset[1][0][15], -128);
  // 26 plus the slice_qp_delta of 5. This field and the deblocking one follow the long lists in
  // the header, so they come out right only if everything before them was read at its full length.
  EXPECT_EQ(p.sliceQp, 31);
  EXPECT_EQ(p.disableDeblockingFilterIdc, 1);
}

TEST(ReencodeContext, PicturesTakeSlotsWithDisplayNumbersFromTheirCounts) {
  Context ctx(1);
  const std::vector<uint8_t> stream = ReadStream("main-cavlc-temporal-direct.264");
  const Output out = Drive(ctx.c, stream, 4096);
  ASSERT_FALSE(out.failed);
  ASSERT_EQ(out.pictures, 16);
  // A new context starts at the last slot, so the first picture wraps round to slot 0 and the
  // sixteenth lands in slot 15.
  EXPECT_EQ(ctx.c->parseSlot, 15u);
  EXPECT_EQ(ctx.c->fieldCounter, 32u);  // two per frame
  // The first picture shows first; the display numbers of the 16 frames are 16 distinct even numbers.
  EXPECT_EQ(ctx.c->slots[0].displayNumber, 0u);
  std::vector<uint32_t> shown;
  for (int i = 0; i < 16; ++i) shown.push_back(ctx.c->slots[i].displayNumber);
  // Slots follow coding order, which differs from display order when B pictures are present, hence
  // the sort before comparing.
  std::sort(shown.begin(), shown.end());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(shown[i], 2u * i);
}

TEST(ReencodeContext, PassThroughDropsExtensionUnitsAndPutsTheDelimiterFirst) {
  std::vector<uint8_t> stream = ReadStream("baseline.264");
  // An access unit delimiter after the first SPS and PPS, and a NAL unit of type 14 before the first slice.
  size_t slice = 0;
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    // The low five bits of the byte after the start code are the NAL unit type, and 5 is a slice
    // of an IDR picture.
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1F) == 5) {
      // Steps back over the leading zero of a four-byte start code, so that the new units go in
      // before the whole code.
      slice = i - (stream[i - 1] == 0 ? 1 : 0);
      break;
    }
  }
  ASSERT_GT(slice, 0u);
  // Two units: 0x09 is the delimiter, and 0x6E & 0x1F = 14 is the extension unit to be dropped.
  const std::vector<uint8_t> insert = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x6E, 0x11, 0x22};
  stream.insert(stream.begin() + static_cast<long>(slice), insert.begin(), insert.end());
  Context ctx(1);
  const Output out = Drive(ctx.c, stream, 5);
  ASSERT_FALSE(out.failed);
  ASSERT_GE(out.bytes.size(), 6u);
  // Byte 4 is the first after the opening start code, so the delimiter now stands ahead of the
  // parameter sets that preceded it in the input.
  EXPECT_EQ(out.bytes[4], 0x09);
  for (size_t i = 0; i + 4 < out.bytes.size(); ++i) {
    if (out.bytes[i] == 0 && out.bytes[i + 1] == 0 && out.bytes[i + 2] == 1) {
      EXPECT_NE(out.bytes[i + 3] & 0x1F, 14);
    }
  }
}

TEST(ReencodeContext, SeiExtractionOffersUserDataAndOutputsNothing) {
  std::vector<uint8_t> stream = ReadStream("high-pcm.264");
  // Unregistered user data (16-byte uuid, then "hello") and registered data with its country code.
  std::vector<uint8_t> sei = {0, 0, 0, 1, 0x06, 0x05, 21};
  // The announced payload size of 21 is these 16 uuid bytes plus the 5 letters of "hello".
  for (int i = 0; i < 16; ++i) sei.push_back(static_cast<uint8_t>(0xA0 + i));
  for (char ch : std::string("hello")) sei.push_back(static_cast<uint8_t>(ch));
  // A second message in the same SEI unit: payload type 4, size 4, four payload bytes, then 0x80
  // as the closing stop bit.
  sei.insert(sei.end(), {0x04, 4, 0xB5, 0x00, 0x31, 0x47, 0x80});
  size_t slice = 0;
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1F) == 5) {
      slice = i - (stream[i - 1] == 0 ? 1 : 0);
      break;
    }
  }
  stream.insert(stream.begin() + static_cast<long>(slice), sei.begin(), sei.end());
  Context ctx(2);
  const Output out = Drive(ctx.c, stream, 3);
  ASSERT_FALSE(out.failed);
  EXPECT_TRUE(out.bytes.empty());
  // Both messages share one unit and Drive looks at the user data once after each call, so only
  // the last one offered is checked in detail.
  ASSERT_GE(out.userData.size(), 1u);
  const std::vector<uint8_t>& last = out.userData.back();
  ASSERT_EQ(last.size(), 4u);
  EXPECT_EQ(last[0], 0xB5);  // the country code stays with the payload
}

TEST(ReencodeContext, MissingModuleRefusesTheContextEachTime) {
  // The second round shows that a failed load is not remembered: a fresh loader is again asked for
  // every name.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Loader loader;
    loader.present = false;
    ReencodeCreateParams p;
    p.modules = Hooks(&loader);
    EXPECT_EQ(ReencodeContextCreate(&p), nullptr);
    EXPECT_EQ(loader.loads, 3);  // every name tried
  }
}

TEST(ReencodeContext, CreationNormalisesItsParameters) {
  // Modes 0 and 4 become 3, and 0x10001 loses its upper bits and becomes 1. The time scale is
  // doubled to count fields, 30000 to 60000 and 25 to 50; a zero in either timing value gives 50.
  struct Case {
    uint32_t mode, timeScale, numUnitsInTick;
    uint8_t expectedMode;
    uint32_t vuiTimeScale;
  } cases[] = {
      {0, 0, 30000, 3, 50}, {4, 30000, 0, 3, 50}, {0x10001, 30000, 1001, 1, 60000}, {2, 25, 1, 2, 50}};
  for (const Case& k : cases) {
    Loader loader;
    ReencodeCreateParams p;
    p.mode = k.mode;
    p.timeScale = k.timeScale;
    p.numUnitsInTick = k.numUnitsInTick;
    // A negative offset must not wrap the unsigned field counter, which is expected to start at 0.
    p.picNumOffset = -5;
    p.modules = Hooks(&loader);
    ReencodeContext* c = ReencodeContextCreate(&p);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mode, k.expectedMode);
    EXPECT_EQ(c->vuiTimeScale, k.vuiTimeScale);
    EXPECT_EQ(c->fieldCounter, 0u);
    EXPECT_EQ(c->segmentStart, 1u);
    EXPECT_EQ(c->parseSlot, static_cast<uint32_t>(kPictureSlots - 1));
    ReencodeContextDestroy(c);
    EXPECT_EQ(loader.unloads, 1);
  }
}

}  // namespace
}  // namespace tvh::reencode
