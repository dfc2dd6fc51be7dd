#pragma once
// The console trace: one line per step on standard output.

#include <QString>
#include <QStringList>

#include <mutex>

#include <cstdio>

namespace core {

// Prints `line` and a line end to standard output (UTF-8), or to the stream
// chosen below.
void console_print(const QString& line = QString());

// Where the trace goes from now on: standard output by default; nullptr keeps
// it off the terminal (a program whose standard output carries results).
// Captures below still see every line.
void set_console_stream(std::FILE* stream);

// Collects every console line printed while it lives, on any thread, so that
// tests can read what the operator would see. One capture at a time.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    QStringList lines() const;
    bool contains(const QString& line) const;
    void clear();

private:
    friend void console_print(const QString& line);
    void append(const QString& line);

    mutable std::mutex mutex_;
    QStringList lines_;
};

}  // namespace core
