/* A complete C99 host: codes 30 frames of a moving gradient at constant QP into the file named by its
 * argument (or "host.264"). Build: cc host_c99.c $(pkg-config --cflags --libs tarvenholme) */
#include <stdio.h>
#include <stdlib.h>

#include <tarvenholme/tarvenholme.h>

/* Shows the call order of the C interface: default settings, changes, check, New, Init, the
   frames, Done and Free. The library asks Request for room and reports the filled bytes to
   Confirm, which writes them to the global file, so that file is opened before Init and closed
   after Done. A failure ends in a nonzero exit status. */
enum { kWidth = 352, kHeight = 288, kFrames = 30 };
static uint8_t chunk[1 << 16];
static FILE* out;

static uint8_t* Request(OutputStream* s, uint32_t bytes) {
  (void)s;
  /* Requests share the one static buffer, so a chunk has to be confirmed, and thereby written,
     before the next request. More than 65536 bytes are refused with NULL. */
  return bytes <= sizeof chunk ? chunk : NULL;
}
static void Confirm(OutputStream* s, uint32_t bytes) {
  (void)s;
  fwrite(chunk, 1, bytes, out);
}
static int32_t Usable(OutputStream* s) {
  (void)s;
  return (int32_t)sizeof chunk;
}
static int32_t Side(OutputStream* s, uint32_t o, uint32_t id, void* d, uint32_t n) {
  (void)s, (void)o, (void)id, (void)d, (void)n;
  return 0;
}

int main(int argc, char** argv) {
  OutputStream stream = {NULL, Request, Confirm, NULL, Usable, Side};
  EncoderSettings settings;
  EncoderHandle* encoder;
  uint8_t* frame = malloc(kWidth * kHeight * 3 / 2);
  int n, x, y, failed = 0;
  if (frame == NULL || (out = fopen(argc > 1 ? argv[1] : "host.264", "wb")) == NULL) return 1;
  if (h264OutVideoDefaultSettings(TV_PRESET_HIGH, kWidth, kHeight, 0, NULL, &settings, NULL, 25.0) == 1)
    return 1;
  settings.bit_rate_mode = TV_RATE_CONST_QP; /* the quantisers of I, P and B pictures */
  settings.quant_pI = 26, settings.quant_pP = 28, settings.quant_pB = 30;
  if (h264OutVideoChkSettings(NULL, &settings, TV_CHECK_ADJUST) == 1) return 1;
  encoder = h264OutVideoNew(NULL, &settings);
  if (encoder == NULL || h264OutVideoInit(encoder, &stream, 0, NULL) != TV_RESULT_OK) return 1;
  for (n = 0; n < kFrames && !failed; ++n) {
    /* Rows past kHeight hold the two chroma planes, half as many samples as the luma. The cast
       wraps luma sums above 255. */
    for (y = 0; y < kHeight * 3 / 2; ++y)
      for (x = 0; x < kWidth; ++x) frame[y * kWidth + x] = (uint8_t)(y < kHeight ? x + y + 2 * n : 128 + n);
    failed = h264OutVideoPutFrame(encoder, frame, kWidth, kWidth, kHeight, TV_FOURCC_I420, 0, NULL) == 1;
  }
  failed |= h264OutVideoDone(encoder, 0) != TV_RESULT_OK;
  h264OutVideoFree(encoder);
  free(frame);
  return fclose(out) != 0 || failed;
}
