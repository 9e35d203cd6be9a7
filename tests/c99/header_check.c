/* The public header compiles as plain C99, its records have their sizes in C as in C++, and the settings
 * calls link and run from C. */
#include <stdio.h>
#include <string.h>

#include "tarvenholme/tarvenholme.h"

int main(void) {
  EncoderSettings settings;
  InputFrame frame;
  char const* name = NULL;
  int failures = 0;
  memset(&settings, 0, sizeof settings);
  memset(&frame, 0, sizeof frame);
  frame.fourcc = TV_FOURCC_I420;
  if (sizeof settings != 8316u) failures++;
  if (offsetof(EncoderSettings, max_display_mastering_luminance) != 2432u) failures++;
  if (sizeof frame != 120u || frame.fourcc != 0x30323449u) failures++;
  if (sizeof(OutputStream) != 48u || sizeof(UserDataItem) != 40u) failures++;
  if (h264OutVideoDefaultSettings(TV_PRESET_HIGH, 1920, 1080, TV_PICTURE_PROGRESSIVE, NULL, &settings, &name,
                                  25.0) == TV_RESULT_ERROR) {
    failures++;
  }
  if (name == NULL || strcmp(name, "H.264 High Generic Preset") != 0) failures++;
  if (h264OutVideoChkSettings(NULL, &settings, 0) != TV_RESULT_OK) failures++;
  h264OutVideoPerformance(&settings, 0, TV_PERFORMANCE_MAX, 0);
  if (h264OutVideoChkSettings(NULL, &settings, TV_CHECK_ADJUST) == TV_RESULT_ERROR) failures++;
  if (failures != 0) printf("%d checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}
