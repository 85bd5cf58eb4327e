// The shown session's live figures as the statistics panel reads them: one property and one
// change signal per figure of ui::SessionStatistics, and `figures`, the object itself, signalled
// once for any change, for the panel's texts, which read the figures in C++.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "ui/session_statistics.hpp"

// X(type in the markup, name) per figure; `kind` is the enum as its number.
#define VELMARQUIN_SESSION_STATISTICS_FIELDS(X) \
  X(int, width)                                 \
  X(int, height)                                \
  X(int, frame_rate)                            \
  X(int, tiles)                                 \
  X(bool, h264)                                 \
  X(int, video_kbps)                            \
  X(bool, has_audio)                            \
  X(int, audio_kbps)                            \
  X(int, keyframe_requests)                     \
  X(int, incomplete_units)                      \
  X(QString, codecs)                            \
  X(int, audio_sample_rate)                     \
  X(int, audio_channels)                        \
  X(int, received_kbps)                         \
  X(int, sent_kbps)                             \
  X(int, decode_ms_per_second)

namespace velmarquin::shell {

// A record's field as the markup reads it: text as QString, numbers and flags as they are.
inline QString to_qt(const std::string& text) { return QString::fromStdString(text); }
template <class T>
T to_qt(T value) {
  return value;
}

class SessionStatisticsState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the sessions write a tab's figures")
  Q_PROPERTY(int kind READ kind NOTIFY kind_changed FINAL)
#define VELMARQUIN_SESSION_STATISTICS_PROPERTY(type, name) Q_PROPERTY(type name READ name NOTIFY name##_changed FINAL)
  VELMARQUIN_SESSION_STATISTICS_FIELDS(VELMARQUIN_SESSION_STATISTICS_PROPERTY)
#undef VELMARQUIN_SESSION_STATISTICS_PROPERTY
  Q_PROPERTY(velmarquin::shell::SessionStatisticsState* figures READ figures_object NOTIFY figures_changed FINAL)

 public:
  using QObject::QObject;

  // Each figure that differs signals once, after all are written; false when none differs.
  bool assign(const ui::SessionStatistics& figures);
  const ui::SessionStatistics& figures() const { return figures_; }

  SessionStatisticsState* figures_object() { return this; }
  int kind() const { return static_cast<int>(figures_.kind); }
#define VELMARQUIN_SESSION_STATISTICS_READ(type, name) \
  type name() const { return to_qt(figures_.name); }
  VELMARQUIN_SESSION_STATISTICS_FIELDS(VELMARQUIN_SESSION_STATISTICS_READ)
#undef VELMARQUIN_SESSION_STATISTICS_READ

 signals:
  void figures_changed();
  void kind_changed();
#define VELMARQUIN_SESSION_STATISTICS_SIGNAL(type, name) void name##_changed();
  VELMARQUIN_SESSION_STATISTICS_FIELDS(VELMARQUIN_SESSION_STATISTICS_SIGNAL)
#undef VELMARQUIN_SESSION_STATISTICS_SIGNAL

 private:
  ui::SessionStatistics figures_;
};

}  // namespace velmarquin::shell
