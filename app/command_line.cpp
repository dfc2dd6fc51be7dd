/*
 * Reads the configurator's command line in two passes that register the same options through
 * add_options and share help_or_version. early_command_line runs before the application object
 * exists and acts only on --help and --version. configurator_command_line runs after Qt has taken
 * its own options and reads everything else. Each fault is printed to standard error with a hint
 * to --help and sets status 2, but the options read so far are still filled in.
 */
#include "app/command_line.h"

#include "core/version.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <cstdio>

using namespace core;

namespace {

const char* const HELP = R"(Использование: lumta-configurator [параметры]

Конфигуратор дисплея LUMTA: опрос и настройка дисплея, изображения входов,
поиск устройств, служебные команды, производственная проверка и отчёт.

Параметры:
  --port ПОРТ          добавить порт в список портов окна (можно несколько раз),
                       как переменная окружения LUMTA_SERIAL_PORTS
  --traffic-log ФАЙЛ   дописывать в ФАЙЛ каждый обмен с дисплеем строкой CSV
  --traffic-log-format ФОРМА
                       форма нового журнала обмена: spreadsheet (по умолчанию;
                       UTF-8 с BOM, «;», десятичная запятая: Excel и LibreOffice
                       с русскими настройками открывают его двойным щелчком) или
                       rfc4180 (UTF-8, «,», точка, время ISO 8601: для программ);
                       файл, начатый раньше, дописывается в своей форме
  --help               эта справка
  --version            версия программы

Работа с дисплеем из командной строки, без окна: lumta-ctl --help.
)";

void add_options(QCommandLineParser& parser)
{
    // The descriptions are left empty because HELP is printed instead of the parser's own help.
    // The value names make each of these options take a value.
    parser.addOption(QCommandLineOption(QStringLiteral("port"), QString(), QStringLiteral("PORT")));
    parser.addOption(QCommandLineOption(QStringLiteral("traffic-log"), QString(), QStringLiteral("FILE")));
    parser.addOption(QCommandLineOption(QStringLiteral("traffic-log-format"), QString(), QStringLiteral("FORM")));
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("help"), QStringLiteral("h")}));
    parser.addOption(QCommandLineOption(QStringLiteral("version")));
}

// Gives 0 when --help or --version was set, with --help winning when both are given. Gives nullopt
// otherwise, so the caller goes on.
std::optional<int> help_or_version(const QCommandLineParser& parser)
{
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(HELP, stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("lumta-configurator %s\n", VERSION.toUtf8().constData());
        return 0;
    }
    return std::nullopt;
}

}  // namespace

CommandLine early_command_line(const QStringList& arguments)
{
    QCommandLineParser parser;
    add_options(parser);
    parser.parse(arguments);  // Qt's options are unknown here; faults wait for the second reading
    CommandLine line;
    line.exit_status = help_or_version(parser);
    return line;
}

// Texts go out as UTF-8, as the format strings are: the system's 8-bit code page
// (qPrintable) would turn Russian into question marks on Windows.
CommandLine configurator_command_line(const QStringList& arguments)
{
    QCommandLineParser parser;
    add_options(parser);
    CommandLine line;
    // A failed parse returns at once, with every option left at its default.
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "lumta-configurator: %s\nПодробнее: lumta-configurator --help\n",
                     command_line_fault(parser).toUtf8().constData());
        line.exit_status = 2;
        return line;
    }
    // The status from --help or --version is set before the later checks, so a later fault
    // overwrites 0 with 2. For example, "--help extra" prints the help, then the fault, and ends
    // with 2.
    line.exit_status = help_or_version(parser);
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "lumta-configurator: лишний аргумент «%s»\nПодробнее: lumta-configurator --help\n",
                     parser.positionalArguments().first().toUtf8().constData());
        line.exit_status = 2;
    }
    // Keeps every --port in the order given: "--port A --port B" gives [A, B].
    line.options.ports = parser.values(QStringLiteral("port"));
    line.options.traffic_log = parser.value(QStringLiteral("traffic-log"));
    const QString form = parser.value(QStringLiteral("traffic-log-format"));
    // An empty value or "spreadsheet" keeps the default for_people. The match is case-sensitive,
    // so "RFC4180" is a fault.
    if (form == QStringLiteral("rfc4180")) {
        line.options.traffic_log_form = CsvForm::for_programs;
    } else if (!form.isEmpty() && form != QStringLiteral("spreadsheet")) {
        std::fprintf(stderr,
                     "lumta-configurator: у параметра --traffic-log-format значение «%s»: ожидается spreadsheet или "
                     "rfc4180\nПодробнее: lumta-configurator --help\n",
                     form.toUtf8().constData());
        line.exit_status = 2;
    }
    return line;
}
