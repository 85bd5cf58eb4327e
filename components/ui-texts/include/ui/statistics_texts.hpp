// The statistics panel's rows: captions and values in the UI language, the rate text and the
// number form the values are written in.
#pragma once

#include <cstdint>
#include <string>

#include "ui/translation.hpp"

namespace ui {

// The figures of one session as the panel reads them; `kind` 0 none, 1 High Performance,
// 2 VNC, 3 RDP.
struct StatisticsFigures {
  std::int32_t kind = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t frame_rate = 0;
  std::int32_t tiles = 0;
  bool h264 = false;
  std::int32_t video_kbps = 0;
  bool has_audio = false;
  std::int32_t audio_kbps = 0;
  std::int32_t keyframe_requests = 0;
  std::int32_t incomplete_units = 0;
  std::string codecs;
  std::int32_t audio_sample_rate = 0;
  std::int32_t audio_channels = 0;
  std::int32_t received_kbps = 0;
  std::int32_t sent_kbps = 0;
  std::int32_t decode_ms_per_second = 0;
};

inline constexpr std::int32_t kStatisticsRows = 14;

// The shortest decimal form that reads back to `value` (at single precision below 2^24), never
// with an exponent; whole values without a fraction. An ASCII separator other than '.' replaces
// the point.
std::string format_ui_number(double value, char decimal_separator = '.');

class StatisticsTexts {
 public:
  constexpr StatisticsTexts(Translations translations = {}, char decimal_separator = '.')
      : translations_(translations), separator_(decimal_separator) {}

  // Up to 999 (negatives too) "{} kbit/s"; from 1000 on Mbit/s with one decimal, halves away
  // from zero.
  std::string format_rate(std::int32_t kbps) const;
  // Whether row 0 .. 13 shows for these figures; row 0 always.
  static bool row_shown(std::int32_t row, const StatisticsFigures& figures);
  // The caption of a row; row 9's depends on the kind. Empty outside 0 .. 13.
  std::string label(std::int32_t row, std::int32_t kind) const;
  // The value of a row; `native_video` names the decoder of the Video row.
  std::string value(std::int32_t row, const StatisticsFigures& figures, bool native_video) const;

 private:
  Translations translations_;
  char separator_;
};

}  // namespace ui
