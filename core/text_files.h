#pragma once
// Reading the program's small text files: UTF-8 with invalid bytes replaced
// (or UTF-16 when the file starts with its byte-order mark), a leading
// byte-order mark dropped, lines ending in LF, CR LF or CR.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace core {

// Decodes all of `data` as UTF-8, NUL bytes included (they become U+0000);
// invalid bytes become U+FFFD, a leading byte-order mark (left by Windows
// editors) is dropped.
QString decode_utf8_text(const QByteArray& data);

// Decodes a text file as the program reads its own files: UTF-16 when it starts
// with a UTF-16 byte-order mark (Windows Notepad's "Unicode", little or big
// endian), else UTF-8 as above. Unpaired surrogates and an odd last byte become
// U+FFFD.
QString decode_text_file(const QByteArray& data);

// True when a decoded line holds a NUL character, which no line of the
// program's text files may hold.
bool holds_nul(const QString& line);

// Splits at LF, CR LF and CR. With `keep_line_ends` each line keeps its end,
// written as "\n". A line end at the very end of the text starts no new line.
QStringList split_text_lines(const QString& text, bool keep_line_ends = false);

}  // namespace core
