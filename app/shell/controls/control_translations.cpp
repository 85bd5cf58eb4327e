/*
 * Loads compiled Qt translation catalogues and installs them on the application, choosing by
 * language index.
 */
#include "controls/control_translations.hpp"

#include <QCoreApplication>
#include <QTranslator>

namespace velmarquin::controls {

bool install_catalogue(QCoreApplication& app, const QString& resource) {
  auto* translator = new QTranslator(&app);
  if (!translator->load(resource)) {
    delete translator;
    return false;
  }
  // Installing does not transfer ownership; the application, as parent, keeps the translator
  // alive.
  QCoreApplication::installTranslator(translator);
  return true;
}

void install_control_translations(QCoreApplication& app, std::size_t language_index) {
  if (language_index == 1) install_catalogue(app, QStringLiteral(":/velmarquin/i18n/velmarquin_controls_ru.qm"));
}

}  // namespace velmarquin::controls
