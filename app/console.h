#pragma once
// The console trace: one line per step on standard output.

#include <QString>
#include <QStringList>

#include <mutex>

// Prints `line` and a line end to standard output (UTF-8).
void console_print(const QString& line = QString());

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
