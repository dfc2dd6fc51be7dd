#pragma once
// The installed configurator reads and writes relative to its working folder
// (settings.ini, TEMP/, templates/, reports/, crash logs). Where it is
// installed, that folder belongs to the system (Program Files on Windows), so it
// works in a folder of the user's own instead, as the Debian package's launcher
// does with ~/LUMTA.

#include <QString>
#include <QStringList>

namespace core {

// Makes `folder` (with its parents), copies into it each file of the folders
// `names` under `shipped` that it lacks there (a file the user has edited is
// kept) and makes it the current folder. Throws FileError naming the folder or
// file that failed; nothing is half-copied.
void enter_user_folder(const QString& folder, const QString& shipped, const QStringList& names);

}  // namespace core
