#include "app/qt_translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>

bool install_qt_translation()
{
    // Owned by the application: it must outlive every window.
    auto* const translator = new QTranslator(QCoreApplication::instance());
    const QStringList folders{QLibraryInfo::location(QLibraryInfo::TranslationsPath),
                              QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))};
    for (const QString& folder : folders) {
        if (translator->load(QStringLiteral("qtbase_ru"), folder))
            return QCoreApplication::installTranslator(translator);
    }
    delete translator;
    std::fprintf(stderr, "%s\n",
                 QStringLiteral("Перевод Qt (qtbase_ru.qm) не найден: диалоги и кнопки Qt будут на английском")
                     .toLocal8Bit()
                     .constData());
    return false;
}
