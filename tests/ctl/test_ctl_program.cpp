// The lumta-ctl program itself: help and version, its standard streams, and
// Ctrl+C (a real SIGINT) during an upload and a scan.

#include "protocol/modbus.h"
#include "tests/support/sim_bus.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <csignal>

using namespace protocol;

using testing_support::SimBus;
using testing_support::display_at;

namespace {

// Runs the built lumta-ctl executable as a child process and checks its exit status, standard
// output and standard error against a simulated display bus. Finished holds what one run left
// behind, finished() waits for a started process and collects it, and ctl() starts the program
// with arguments and writes nothing to its input. InterruptWhen hooks the simulated display so
// that a chosen request triggers one real SIGINT to the program. The hook may fire before the test
// knows the process id, so it marks the signal as due and set_program sends it then. The statuses
// checked are 0, 2, 6 and 130.
struct Finished {
    int status = -1;
    QString out;
    QString err;
};

Finished finished(QProcess& process)
{
    // Waits up to a minute, then aborts the whole test run with qFatal rather than comparing a
    // half-finished result.
    if (!process.waitForFinished(60000))
        qFatal("lumta-ctl did not end");
    Finished result;
    // A crash or a death by signal gives -1, so a program that handles SIGINT and exits with 130
    // is told apart from one the signal killed.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

Finished ctl(const QStringList& arguments)
{
    QProcess process;
    // The executable is the path the LUMTA_CTL macro holds; nothing is written to its standard
    // input.
    process.start(QStringLiteral(LUMTA_CTL), arguments);
    return finished(process);
}

// Sends SIGINT to the program, once, when the display receives a request that `when` picks.
class InterruptWhen {
public:
    InterruptWhen(sim::Display& display, std::function<bool(const sim::Request&)> when) : display_(display)
    {
        // The condition runs on every request the display receives; due_.exchange(true) lets only
        // the first match trigger, so later matches send nothing more. If the pid is still
        // unknown, send() does nothing and set_program sends later.
        display.set_request_hook([this, when = std::move(when)](const sim::Request& request) {
            if (when(request) && !due_.exchange(true))
                send();
        });
    }
    // Clears the hook before this object goes away, because the hook's lambda captures this.
    ~InterruptWhen() { display_.set_request_hook({}); }
    // The program's process, once started; a signal already due is sent now.
    void set_program(qint64 pid)
    {
        pid_ = pid;
        // Covers the display seeing the chosen request before the test learned the process id.
        if (due_)
            send();
    }
    bool sent() const { return sent_; }

private:
    void send()
    {
        // Needs a known pid; sent_.exchange means that of the two callers, the hook and
        // set_program, only one sends the signal.
        if (pid_ > 0 && !sent_.exchange(true))
            ::kill(static_cast<pid_t>(pid_.load()), SIGINT);
    }

    sim::Display& display_;
    // Shared between the request hook and set_program; atomics keep them consistent if the hook
    // runs on another thread.
    std::atomic<qint64> pid_{0};
    std::atomic<bool> due_{false};
    std::atomic<bool> sent_{false};
};

}  // namespace

class TestCtlProgram : public QObject {
    Q_OBJECT

private:
    // Holds the files the tests write; QTemporaryDir removes it with the test object.
    QTemporaryDir folder_;

private slots:
    void help_and_version()
    {
        const Finished help = ctl({"--help"});
        QCOMPARE(help.status, 0);
        for (const char* name : {"poll", "set-input", "upload", "show", "fill", "brightness", "clock", "address",
                                 "identity", "command", "siren-frequency", "scan", "profile"})
            QVERIFY2(help.out.contains(QStringLiteral("\n  %1 ").arg(name)), name);
        QVERIFY(help.out.contains("Коды завершения"));

        const Finished command_help = ctl({"set-input", "--help"});
        QCOMPARE(command_help.status, 0);
        QVERIFY(command_help.out.contains("--mode РЕЖИМ"));

        const Finished version = ctl({"--version"});
        QCOMPARE(version.status, 0);
        QCOMPARE(version.out, QStringLiteral("lumta-ctl 1.0.1\n"));

        // With no command the program exits with 2, writes nothing to standard output and points
        // to --help on standard error.
        const Finished nothing = ctl({});
        QCOMPARE(nothing.status, 2);
        QCOMPARE(nothing.out, QString());
        QCOMPARE(nothing.err, QStringLiteral("lumta-ctl: не задана команда\nПодробнее: lumta-ctl --help\n"));
    }

    void standard_output_carries_the_result_only()
    {
        SimBus bus;
        const Finished poll = ctl({"--port", bus.port(), "--address", "1", "--json", "poll"});
        QCOMPARE(poll.status, 0);
        QCOMPARE(poll.err, QString());
        // The JSON result is a single line, so anything else printed on standard output would add
        // a newline.
        QCOMPARE(poll.out.count('\n'), 1);  // no trace of the protocol beside the result
        QCOMPARE(QJsonDocument::fromJson(poll.out.toUtf8()).object()["identity"].toObject()["serial_number"].toInt(),
                 1234);
    }

    void a_profile_through_a_pipe()
    {
        SimBus bus({display_at(1), display_at(2)});
        sim::DisplayState source = bus.display(0).state();
        // Settings word 1 set to 1 must come out as priority_input 2 in the saved profile.
        source.settings[1] = 1;  // input 2 has priority
        source.clock_settings = {1, 2, 0, 0, 0, 255};
        bus.display(0).set_state(source);
        // A dash as the file name sends the profile to standard output; the apply run below reads
        // it from standard input.
        const Finished saved = ctl({"--port", bus.port(), "--address", "1", "profile", "save", "-"});
        QCOMPARE(saved.status, 0);
        QCOMPARE(saved.err, QString());
        QCOMPARE(QJsonDocument::fromJson(saved.out.toUtf8()).object()["priority_input"].toInt(), 2);

        QProcess apply;
        apply.start(QStringLiteral(LUMTA_CTL), {"--port", bus.port(), "--address", "2", "profile", "apply", "-"});
        QVERIFY(apply.waitForStarted());
        apply.write(saved.out.toUtf8());
        // Closing the write channel gives the program end of file, so it can finish reading the
        // profile.
        apply.closeWriteChannel();
        const Finished applied = finished(apply);
        QCOMPARE(applied.status, 0);
        // The second display must end up with the first display's settings word and clock
        // settings.
        QCOMPARE(bus.display(1).state().settings[1], uint16_t(1));
        QCOMPARE(bus.display(1).state().clock_settings, source.clock_settings);
    }

    void a_result_that_cannot_be_written_is_a_failure()
    {
        SimBus bus;
        QProcess process;
        // /dev/full fails every write, so writing the profile fails and the program must report it
        // and exit with 6 rather than 0.
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(QStringLiteral(LUMTA_CTL), {"--port", bus.port(), "--address", "1", "profile", "save", "-"});
        const Finished done = finished(process);
        QCOMPARE(done.status, 6);
        QVERIFY2(done.err.startsWith("lumta-ctl: Невозможно записать на стандартный вывод: "), qPrintable(done.err));
    }

    void render_text_refuses_bytes_not_in_utf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");  // after "ГАЗ", as printf's octal escapes
        // Each row makes the text invalid UTF-8 right after the three letters; the bytes are kept
        // as octal escapes so the shell's printf produces them raw.
        QTest::newRow("a byte no character starts with") << QByteArray("\\377");
        QTest::newRow("a Cyrillic letter cut in half") << QByteArray("\\320");
        QTest::newRow("an overlong slash") << QByteArray("\\300\\257");
    }
    void render_text_refuses_bytes_not_in_utf8()
    {
        QFETCH(QByteArray, bytes);
        // The arguments as a shell hands them over, byte for byte, in a UTF-8 locale.
        const QString output = folder_.filePath("bytes.png");
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LC_ALL", "C.UTF-8");
        process.setProcessEnvironment(environment);
        // $0 is the program path and $1 the output file, passed as separate arguments so only the
        // printf result carries raw bytes; exec replaces the shell, so the status seen is the
        // program's own.
        process.start("/bin/sh", {"-c",
                                  QStringLiteral("exec \"$0\" render-text \"$(printf 'ГАЗ%1')\" --output \"$1\"")
                                      .arg(QString::fromLatin1(bytes)),
                                  QStringLiteral(LUMTA_CTL), output});
        const Finished done = finished(process);
        QCOMPARE(done.status, 2);
        QVERIFY2(done.err.contains(
                     "строка 1, знак 4: знак замены, которым читаются байты не в кодировке UTF-8 (U+FFFD)"),
                 qPrintable(done.err));
        // A refused text must leave neither the picture nor its .json file behind.
        QVERIFY(!QFile::exists(output));
        QVERIFY(!QFile::exists(output + ".json"));
    }

    void interrupt_during_an_upload_reboots_the_display()
    {
        SimBus bus({display_at(1)}, true);  // with the line's time, so that the signal meets the upload
        // A 512 by 16 picture keeps the upload running long enough for the signal to arrive in the
        // middle of it.
        QImage picture(512, 16, QImage::Format_RGB888);
        picture.fill(qRgb(10, 200, 30));
        const QString file = folder_.filePath("long.png");
        QVERIFY(picture.save(file));
        InterruptWhen interrupt(bus.display(), [](const sim::Request& request) {
            // Fires when the program writes COMMAND_SEND_PICTURE_PART1 to the command register
            // with a single-register write (function 6).
            return request.function == 6 && request.address == COMMAND_REGISTER &&
                   request.values.at(0) == COMMAND_SEND_PICTURE_PART1;
        });
        QProcess process;
        process.start(QStringLiteral(LUMTA_CTL), {"--port", bus.port(), "--address", "1", "upload", "1", file});
        QVERIFY(process.waitForStarted());
        interrupt.set_program(process.processId());
        const Finished done = finished(process);
        QVERIFY(interrupt.sent());
        // 130 (128 plus SIGINT's number 2) is the status the program exits with after handling the
        // interrupt; finished() would give -1 had the signal killed it.
        QCOMPARE(done.status, 130);
        QVERIFY2(done.err.contains("загрузка изображения входа 1 остановлена"), qPrintable(done.err));
        const std::vector<int> commands = bus.display().commands();
        // The stopped upload ends in a reboot and never in the finishing command, and the display
        // keeps its default picture with nothing counted as dropped.
        QCOMPARE(commands.back(), COMMAND_REBOOT);
        QVERIFY(std::find(commands.begin(), commands.end(), COMMAND_FINISH_SENDING_PICTURE1) == commands.end());
        QCOMPARE(bus.display().state().pictures_dropped, 0);
        QCOMPARE(bus.display().state().picture_input1.bitmap, sim::default_display_state().picture_input1.bitmap);
    }

    void interrupt_stops_a_scan_as_its_stop_button()
    {
        SimBus bus({display_at(1)});
        // Interrupted at the second poll of the display, in the second pass.
        int polls = 0;
        // polls counts every request the display receives, whatever it is, and the second one
        // triggers the signal.
        InterruptWhen interrupt(bus.display(), [&polls](const sim::Request&) { return ++polls == 2; });
        QProcess process;
        process.start(QStringLiteral(LUMTA_CTL),
                      {"--port", bus.port(), "scan", "--from", "1", "--to", "3", "--interval", "500", "--passes", "2"});
        QVERIFY(process.waitForStarted());
        interrupt.set_program(process.processId());
        const Finished done = finished(process);
        QVERIFY(interrupt.sent());
        QCOMPARE(done.status, 130);
        // The display found before the stop is reported first; the stop summary still goes to
        // standard output while the stop notice goes to standard error.
        QVERIFY2(done.out.startsWith("Найден дисплей: скорость 115200 бит/с, адрес 1, состояние 00000000, "
                                     "управление 00000001\n"),
                 qPrintable(done.out));
        QVERIFY2(done.out.contains("Поиск остановлен: найдено дисплеев: 1"), qPrintable(done.out));
        QVERIFY(done.err.contains("поиск остановлен"));
    }
};

QTEST_GUILESS_MAIN(TestCtlProgram)
#include "test_ctl_program.moc"
