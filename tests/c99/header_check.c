/* The public header compiles as plain C99, and its records have their sizes in C as in C++. */
#include <stdio.h>
#include <string.h>

#include "tarvenholme/tarvenholme.h"

int main(void) {
  EncoderSettings settings;
  InputFrame frame;
  int failures = 0;
  memset(&settings, 0, sizeof settings);
  memset(&frame, 0, sizeof frame);
  frame.fourcc = TV_FOURCC_I420;
  if (sizeof settings != 8316u) failures++;
  if (offsetof(EncoderSettings, max_display_mastering_luminance) != 2432u) failures++;
  if (sizeof frame != 120u || frame.fourcc != 0x30323449u) failures++;
  if (sizeof(OutputStream) != 48u || sizeof(UserDataItem) != 40u) failures++;
  if (failures != 0) printf("%d layout checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}
