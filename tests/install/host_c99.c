/* A plain C99 host built against the installed header and library through pkg-config. */
#include <stdio.h>
#include <string.h>

#include <tarvenholme/tarvenholme.h>

int main(void) {
  EncoderSettings settings;
  const char* name = "";
  int32_t result;
  memset(&settings, 0, sizeof(settings));
  result = h264OutVideoDefaultSettings(0, 1280, 720, 0, NULL, &settings, &name, 25.0);
  if (result != 0 && result != 4) {
    fprintf(stderr, "default settings failed: %d\n", (int)result);
    return 1;
  }
  result = h264OutVideoChkSettings(NULL, &settings, 0);
  printf("preset \"%s\": check %d\n", name, (int)result);
  return result == 1 ? 1 : 0;
}
