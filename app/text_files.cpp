#include "app/text_files.h"

QString decode_utf8_text(const QByteArray& data)
{
    static const QByteArray byte_order_mark("\xEF\xBB\xBF");
    const QByteArray body = data.startsWith(byte_order_mark) ? data.mid(byte_order_mark.size()) : data;
    return QString::fromUtf8(body);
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
        if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n')
            ++i;
        if (keep_line_ends)
            line.append('\n');
        lines.append(line);
        line.clear();
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}
