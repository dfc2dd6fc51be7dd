/*
 * Prepares a per-user working folder and switches the process into it, throwing FileError with a
 * Russian message at the first step that fails, so later steps never run against a folder that
 * could not be made or filled.
 */
#include "core/user_folder.h"

#include "core/file_errors.h"
#include "core/save_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace core {

namespace {

[[noreturn]] void refuse(const QString& text)
{
    throw FileError(text.toStdString());
}

}  // namespace

void enter_user_folder(const QString& folder, const QString& shipped, const QStringList& names)
{
    const QDir target(folder);
    // mkpath is given the absolute path; the isDir check turns away a path that exists but is not
    // a folder.
    if (!QDir().mkpath(target.absolutePath()) || !QFileInfo(target.absolutePath()).isDir())
        refuse(QStringLiteral("Невозможно создать рабочую папку %1").arg(QDir::toNativeSeparators(folder)));
    for (const QString& name : names) {
        const QDir source(QDir(shipped).filePath(name));
        // A name with no shipped folder is skipped, and no folder is made for it in the target.
        if (!source.exists())
            continue;
        if (!target.mkpath(name))
            refuse(QStringLiteral("Невозможно создать папку %1").arg(QDir::toNativeSeparators(target.filePath(name))));
        // Only the files directly inside the shipped folder are copied; its subfolders are not
        // walked.
        for (const QFileInfo& file : source.entryInfoList(QDir::Files)) {
            const QString copy = target.filePath(name + QLatin1Char('/') + file.fileName());
            // An existing copy, edited or not, is never overwritten, so a later start only fills
            // in files that are new.
            if (QFileInfo::exists(copy))
                continue;
            QFile original(file.absoluteFilePath());
            if (!original.open(QIODevice::ReadOnly)) {
                refuse(QStringLiteral("Невозможно прочитать файл %1: %2")
                           .arg(QDir::toNativeSeparators(file.absoluteFilePath()), original.errorString()));
            }
            write_file_atomically(copy, original.readAll());
        }
    }
    if (!QDir::setCurrent(target.absolutePath()))
        refuse(QStringLiteral("Невозможно перейти в рабочую папку %1").arg(QDir::toNativeSeparators(folder)));
}

}  // namespace core
