#pragma once
// Where the crash handler writes its log: one file per moment of failure, in
// the working folder. Known here so that a window can name the folder.

#include <QDateTime>
#include <QString>

namespace core {

// "log_2024-03-05_14-07-09.txt" for that moment.
QString crash_log_file_name(const QDateTime& when);
// Where those files are written, as an absolute path: the working directory.
QString crash_log_folder();

}  // namespace core
