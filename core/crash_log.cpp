#include "core/crash_log.h"

#include <QDir>

namespace core {

QString crash_log_file_name(const QDateTime& when)
{
    return QStringLiteral("log_") + when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + QStringLiteral(".txt");
}

QString crash_log_folder()
{
    return QDir::currentPath();
}

}  // namespace core
