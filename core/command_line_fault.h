#pragma once
// A command line that Qt's parser refused, told in the programs' words.

#include <QString>

class QCommandLineParser;

namespace core {

// "неизвестный параметр --x", "у параметра --port нет значения", ...: the
// parser's error in Russian, also where Qt's translation is not installed.
QString command_line_fault(const QCommandLineParser& parser);

}  // namespace core
