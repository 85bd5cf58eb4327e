// The Russian texts of the control library's own markup (the text fields' context menu).
#pragma once

#include <cstddef>

class QCoreApplication;
class QString;

namespace velmarquin::controls {

// Installs the compiled translation catalogue at this resource path; false when it is missing.
bool install_catalogue(QCoreApplication& app, const QString& resource);

// Installs the compiled-in Russian catalogue when `language_index` is 1 (Russian); English needs
// none. Call once, after the application object exists.
void install_control_translations(QCoreApplication& app, std::size_t language_index);

}  // namespace velmarquin::controls
