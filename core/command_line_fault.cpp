#include "core/command_line_fault.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace core {

QString command_line_fault(const QCommandLineParser& parser)
{
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().first();
        return QStringLiteral("неизвестный параметр %1%2").arg(name.size() == 1 ? "-" : "--", name);
    }
    const QString text = parser.errorText();
    const QRegularExpressionMatch missing = QRegularExpression(QStringLiteral("^Missing value after '(.*)'")).match(text);
    if (missing.hasMatch())
        return QStringLiteral("у параметра %1 нет значения").arg(missing.captured(1));
    const QRegularExpressionMatch unexpected =
        QRegularExpression(QStringLiteral("^Unexpected value after '(.*)'")).match(text);
    if (unexpected.hasMatch())
        return QStringLiteral("параметр %1 не принимает значения").arg(unexpected.captured(1));
    return text;
}

}  // namespace core
