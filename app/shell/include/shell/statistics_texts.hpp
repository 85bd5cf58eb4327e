// The StatisticsTexts singleton: the statistics panel's row conditions, captions and values over
// the ui-texts library, in the UI language and with the locale's decimal separator, over a tab's
// figures (none: all zero).
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "shell/statistics_state.hpp"
#include "ui/statistics_texts.hpp"

namespace velmarquin::shell {

class StatisticsTexts final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
 public:
  explicit StatisticsTexts(QObject* parent = nullptr);

  Q_INVOKABLE bool row_shown(int row, velmarquin::shell::SessionStatisticsState* statistics) const;
  Q_INVOKABLE QString label(int row, int kind) const;
  Q_INVOKABLE QString value(int row, velmarquin::shell::SessionStatisticsState* statistics, bool native_video) const;
  Q_INVOKABLE QString format_rate(int kbps) const;

 private:
  ui::StatisticsTexts texts_;
};

}  // namespace velmarquin::shell
