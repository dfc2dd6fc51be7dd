#include "app/application_font.h"

#include "core/console.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

using namespace core;

void choose_application_font()
{
#ifndef Q_OS_WIN
    // Windows always has its dialog font (an alias of the system's font mapper).
    if (!QFontDatabase().families().contains(FORM_FONT_FAMILY)) {
        console_print(QStringLiteral("Шрифт %1 не установлен (пакет fonts-liberation2): надписи окон могут не уместиться")
                          .arg(FORM_FONT_FAMILY));
    }
#endif
    QApplication::setFont(QFont(FORM_FONT_FAMILY, FORM_FONT_POINT_SIZE));
}
