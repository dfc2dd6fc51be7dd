#pragma once
// Qt's own texts (the file dialog, the buttons of message boxes, the context
// menus of text fields) in Russian, like the rest of the program. Debian ships
// them in qttranslations5-l10n; a Windows build carries them in translations/
// beside the program (windeployqt puts them there).

#include <QString>

// Installs Qt's Russian translation into the application; says on standard
// error when it is not found (the program then works with Qt's English texts).
// Returns whether it was installed. Called once the application object exists.
bool install_qt_translation();
