#pragma once
// The application font. The main window's fixed pixel geometry was drawn for
// the Windows dialog font at 8 pt; Windows gets that font by name (whatever
// theme or message font the desktop has chosen), other platforms a sans with
// Arial's metrics at that size (Debian: fonts-liberation2), at which every text
// of the windows fits.

#include <QString>

#ifdef Q_OS_WIN
inline const QString FORM_FONT_FAMILY = QStringLiteral("MS Shell Dlg 2");
#else
inline const QString FORM_FONT_FAMILY = QStringLiteral("Liberation Sans");
#endif
constexpr int FORM_FONT_POINT_SIZE = 8;

// Sets the application font; says on the console when the family is not
// installed (the platform then substitutes another, and texts may be cut).
// Called once the application object exists, before any window is made.
void choose_application_font();
