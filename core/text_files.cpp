/*
 * Turns raw file bytes into text: decode_text_file picks UTF-16 by its byte-order mark and passes
 * the bytes after the mark to decode_utf16, else all of them go to decode_utf8_text;
 * split_text_lines then cuts the text into lines, and holds_nul lets callers turn away a line
 * holding a NUL character.
 */
#include "core/text_files.h"

#include <QtEndian>

namespace core {

namespace {

// Reads the body two bytes at a time in the given byte order; odd trailing bytes are handled after
// the loop, so a 5-byte body gives two characters and then one U+FFFD.
QString decode_utf16(const QByteArray& body, bool little_endian)
{
    const auto* bytes = reinterpret_cast<const uchar*>(body.constData());
    const int units = body.size() / 2;
    QString text;
    text.reserve(units + 1);
    for (int i = 0; i < units; ++i) {
        const quint16 unit =
            little_endian ? qFromLittleEndian<quint16>(bytes + 2 * i) : qFromBigEndian<quint16>(bytes + 2 * i);
        const QChar c(unit);
        // A high surrogate followed by a low one is kept as a pair and both units are consumed;
        // any other surrogate, including a high one in the last unit, becomes U+FFFD below.
        if (c.isHighSurrogate() && i + 1 < units) {
            const quint16 next = little_endian ? qFromLittleEndian<quint16>(bytes + 2 * i + 2)
                                               : qFromBigEndian<quint16>(bytes + 2 * i + 2);
            if (QChar::isLowSurrogate(next)) {
                text.append(c).append(QChar(next));
                ++i;
                continue;
            }
        }
        text.append(c.isSurrogate() ? QChar(QChar::ReplacementCharacter) : c);
    }
    if (body.size() % 2 != 0)
        text.append(QChar(QChar::ReplacementCharacter));
    return text;
}

}  // namespace

QString decode_utf8_text(const QByteArray& data)
{
    static const QByteArray byte_order_mark("\xEF\xBB\xBF");
    const int start = data.startsWith(byte_order_mark) ? byte_order_mark.size() : 0;
    // The pointer and length form: the QByteArray form would stop at the first NUL byte.
    return QString::fromUtf8(data.constData() + start, data.size() - start);
}

QString decode_text_file(const QByteArray& data)
{
    if (data.startsWith("\xFF\xFE"))
        return decode_utf16(data.mid(2), true);
    if (data.startsWith("\xFE\xFF"))
        return decode_utf16(data.mid(2), false);
    return decode_utf8_text(data);
}

bool holds_nul(const QString& line)
{
    return line.contains(QChar(0));
}

QStringList split_text_lines(const QString& text, bool keep_line_ends)
{
    QStringList lines;
    QString line;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != '\n' && c != '\r') {
            line.append(c);
            continue;
        }
        // CR LF counts as one line end: the LF after a CR is skipped, so "a\r\nb" gives "a" and
        // "b" with no empty line between them.
        if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n')
            ++i;
        if (keep_line_ends)
            line.append('\n');
        lines.append(line);
        line.clear();
    }
    // Text after the last line end is a line of its own; an empty text gives no lines, and "a\n"
    // gives only "a".
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

}  // namespace core
