#pragma once
// The application font. The main window's fixed pixel geometry was drawn for
// the Windows dialog font at 8 pt; other platforms get a sans with Arial's
// metrics at that size (Debian: fonts-liberation2), at which every text of the
// windows fits. Windows keeps its own.

#include <QString>

inline const QString FORM_FONT_FAMILY = QStringLiteral("Liberation Sans");
constexpr int FORM_FONT_POINT_SIZE = 8;

// Sets the application font; says on the console when the family is not
// installed (the platform then substitutes another, and texts may be cut).
// Called once the application object exists, before any window is made.
void choose_application_font();
