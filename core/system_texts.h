#pragma once
// The operating system's error texts in Russian. strerror and QFile::errorString
// give them in the system's language (English on most bench PCs, whatever the
// operator's locale) and Qt's translation leaves them so, while the program's
// messages around them are Russian.
//
// Qt's own texts (a file that is a folder, "Unknown error", a QSaveFile that
// refuses, a JSON parse error) are not here: Qt's translation qtbase_ru gives
// them in Russian, and both the configurator and lumta-ctl install it.

#include <QString>

class QFileDevice;

namespace core {

// The text of an errno value: Russian for the failures a program meets with
// files and serial ports, the system's own text with its number otherwise.
QString errno_text(int errno_value);

// A text that the system gave for a failure (QFile::errorString, strerror) in
// Russian when it is one of errno_text's; any other text unchanged.
QString system_error_text(const QString& text);

// system_error_text of the file's errorString.
QString file_error_text(const QFileDevice& file);

}  // namespace core
