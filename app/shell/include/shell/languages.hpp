// The UI's language, chosen once from the user's environment (LANGUAGE, then the message locale),
// and the Qt translator that carries the Russian texts of the markup.
#pragma once

#include <cstddef>

class QCoreApplication;

namespace velmarquin::shell {

// 0 English, 1 Russian; decided on the first call and kept for the process.
std::size_t ui_language_index();

// Installs the compiled-in Russian catalogue when the UI language is Russian. Call once, after the
// application object exists and before the window is built.
void install_translations(QCoreApplication& app);

}  // namespace velmarquin::shell
