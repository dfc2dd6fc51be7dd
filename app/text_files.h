#pragma once
// Reading the program's small text files: UTF-8 with invalid bytes replaced,
// a leading byte-order mark dropped, lines ending in LF, CR LF or CR.

#include <QByteArray>
#include <QString>
#include <QStringList>

// Decodes UTF-8; invalid bytes become U+FFFD, a leading byte-order mark
// (left by Windows editors) is dropped.
QString decode_utf8_text(const QByteArray& data);

// Splits at LF, CR LF and CR. With `keep_line_ends` each line keeps its end,
// written as "\n". A line end at the very end of the text starts no new line.
QStringList split_text_lines(const QString& text, bool keep_line_ends = false);
