// The summary of an encoding session: the lines the interface prints at the end of a session, and the
// text summary or table row written to a file.
#pragma once

#include <cstdio>

#include "encoder/encoder_interface.h"

namespace tvh {

const char* GetPresetName(int presetId);
const char* GetProfileName(int profileIdc);
const char* GetLevelName(int levelIdc);
const char* GetChromaFormatName(int chromaFormatIdc);

// One printer call per line; times of `statistics` in milliseconds.
void PrintSessionSummary(TvPrintFunc print, const WorkingSettings& settings, const PictureFormat& format,
                         const EncoderStatistics& statistics, bool aborted);

// Mode below 2: the text summary; 2 or more: one row of the table, with its header when the file is empty.
int WriteSummaryReport(FILE* file, const EncoderStatistics& statistics, int mode, int number);

}  // namespace tvh
