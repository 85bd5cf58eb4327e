#include "control_translations.hpp"

#include <QCoreApplication>
#include <QTranslator>

namespace velmarquin::controls {

void install_control_translations(QCoreApplication& app, std::size_t language_index) {
  if (language_index != 1) return;
  auto* translator = new QTranslator(&app);
  if (translator->load(QStringLiteral(":/velmarquin/i18n/velmarquin_controls_ru.qm"))) {
    QCoreApplication::installTranslator(translator);
  } else {
    delete translator;
  }
}

}  // namespace velmarquin::controls
