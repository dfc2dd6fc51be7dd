#pragma once
// One line of a CSV file as the program's logs write it (UTF-8, RFC 4180).

#include <QByteArray>
#include <QStringList>

// The fields joined by commas, ending in a line end; a field holding a comma,
// a quote or a line break is quoted, its quotes doubled.
QByteArray csv_line(const QStringList& fields);
