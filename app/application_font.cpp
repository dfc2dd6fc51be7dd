#include "app/application_font.h"

#include "core/console.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

using namespace core;

void choose_application_font()
{
#ifndef Q_OS_WIN
    if (!QFontDatabase().families().contains(FORM_FONT_FAMILY)) {
        console_print(QStringLiteral("Шрифт %1 не установлен (пакет fonts-liberation2): надписи окон могут не уместиться")
                          .arg(FORM_FONT_FAMILY));
    }
    QApplication::setFont(QFont(FORM_FONT_FAMILY, FORM_FONT_POINT_SIZE));
#endif
}
