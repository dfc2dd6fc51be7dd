#pragma once
// The readers of the resource lists: device_types.txt, pcb_versions.txt and
// list_of_operators.txt.

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace core {

// One entry of device_types.txt or pcb_versions.txt.
struct ResourceEntry {
    int number = 0;
    QString description;
};
// Name -> (number, description), in the order the names first occur in the file.
using ResourceList = std::vector<std::pair<QString, ResourceEntry>>;

// Reads device_types.txt / pcb_versions.txt; nullopt when the file is missing.
std::optional<ResourceList> read_pcb_versions(const QString& path);
// Reads list_of_operators.txt; nullopt when the file is missing.
std::optional<QStringList> read_list_of_operators(const QString& path);
// True when every file exists and their sizes add up to `total_size`.
bool check_required_files(const QStringList& required_files_path_list, qint64 total_size);

// The folders a resource list is looked for in, first first: resources/ of the working folder, beside
// the program and above it (the build tree), then, installed, the operator's copies in ~/LUMTA and
// the shipped ones.
QStringList resource_folders();
// The path of `file_name` in the first of those folders that holds it; resources/`file_name` of the
// working folder when none does (so a message names the usual place).
QString find_resource(const QString& file_name);


// Lines "number<TAB>name<TAB>description"; empty fields are dropped before
// counting, an invalid line (or one holding a NUL byte) is reported and
// skipped, a repeated name takes the later line's values and keeps its first
// place. UTF-8, or UTF-16 with its byte-order mark.
ResourceList read_pcb_versions(QIODevice& file);
// One name per line, empty lines giving empty names; a line holding a NUL
// byte is reported and skipped.
QStringList read_list_of_operators(QIODevice& file);

}  // namespace core
