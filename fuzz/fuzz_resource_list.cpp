// The resource list readers (device types and PCB versions; operators) on any
// bytes: every line gives an entry or a console line, never a crash.

#include "core/resource_files.h"

#include <QBuffer>
#include <QSet>

#include <cstdint>
#include <cstdlib>

using namespace core;

namespace {

// What no reader may hand on: a NUL, or a line end inside a name.
bool clean_name(const QString& name)
{
    return !name.contains(QChar(0)) && !name.contains('\n') && !name.contains('\r');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));

    QBuffer types;
    types.setData(bytes);
    types.open(QIODevice::ReadOnly);
    const ResourceList entries = read_pcb_versions(types);
    QSet<QString> names;
    for (const auto& [name, entry] : entries) {
        // Names are listed once; no piece of an entry is empty or holds a NUL.
        if (name.isEmpty() || !clean_name(name) || names.contains(name) || entry.description.isEmpty() ||
            entry.description.contains(QChar(0)))
            std::abort();
        names.insert(name);
    }

    QBuffer operators;
    operators.setData(bytes);
    operators.open(QIODevice::ReadOnly);
    for (const QString& name : read_list_of_operators(operators)) {
        if (!clean_name(name))
            std::abort();
    }
    return 0;
}
