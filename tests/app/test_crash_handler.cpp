// The crash handler: failures escaping button handlers, worker threads and
// std::terminate reach it; it prints, apologises on the GUI thread and logs.

#include "core/console.h"
#include "app/crash_handler.h"
#include "app/fatal_signals.h"
#include "app/lumta_application.h"
#include "core/uncaught.h"

#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

using namespace core;

// A failure of the program's own kind; the log names it by its type.
class UploadFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[gnu::noinline]] void fail_in_button_handler(int kind)
{
    if (kind == 0)
        throw std::runtime_error("кнопка сломалась");
    if (kind == 1)
        throw UploadFailure("upload failed");
    throw 42;
}

[[gnu::noinline]] void fail_in_worker(const QString& message)
{
    throw UploadFailure(message.toStdString());
}

[[gnu::noinline]] void start_window_that_fails()
{
    throw std::logic_error("окно не создано");
}

// Fatal faults of a child process, each in a function the log is to name. The
// sanitizers' own checks are off here: the fault itself is wanted.
[[gnu::noinline, gnu::no_sanitize("undefined")]] void crash_by_null_pointer()
{
    volatile int* volatile pointer = nullptr;
    *pointer = 1;
}

[[gnu::noinline, gnu::no_sanitize("undefined")]] int crash_by_division(volatile int divisor)
{
    return 100 / divisor;
}

[[gnu::noinline]] int crash_by_recursion(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth < 0)  // never: only keeps the compiler from calling it endless
        return 0;
    return crash_by_recursion(depth + 1) + frame[0];
}

[[gnu::noinline]] void crash_by_illegal_instruction()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_trap();  // ud2
#else
    std::raise(SIGILL);
#endif
}

#ifndef Q_OS_WIN
// Reads a mapped page whose file has been cut short.
[[gnu::noinline]] void crash_by_bus_error()
{
    std::FILE* const file = std::tmpfile();
    const int descriptor = fileno(file);
    if (ftruncate(descriptor, 4096) != 0)
        return;
    void* const page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, descriptor, 0);
    if (page == MAP_FAILED || ftruncate(descriptor, 0) != 0)
        return;
    std::printf("%d\n", *static_cast<volatile char*>(page));
}
#endif

[[gnu::noinline]] void crash_by_abort()
{
    std::abort();
}

[[gnu::noinline]] void crash_in_worker_thread()
{
    std::thread([] { crash_by_null_pointer(); }).join();
}

namespace {

// Hands its failure to the uncaught receiver, as the program's workers do.
class FailingWorker : public QThread {
public:
    FailingWorker(QString message, std::atomic<int>* started = nullptr, int starters = 0,
                  const std::atomic<bool>* fail_when = nullptr)
        : message_(std::move(message)), started_(started), starters_(starters), fail_when_(fail_when)
    {
    }

protected:
    void run() override
    {
        if (started_) {  // all workers fail at the same moment
            ++*started_;
            while (started_->load() < starters_)
                std::this_thread::yield();
        }
        if (fail_when_) {  // fails once the GUI thread has begun to wait for it
            while (!fail_when_->load())
                std::this_thread::yield();
        }
        try {
            fail_in_worker(message_);
        } catch (...) {
            report_uncaught_exception(std::current_exception());
        }
    }

private:
    QString message_;
    std::atomic<int>* started_;
    int starters_;
    const std::atomic<bool>* fail_when_;
};

// Like the main window: closing stops its worker and waits for it on the GUI
// thread (bounded here, so that a hang fails the test instead of stalling it).
class WindowWaitingForWorker : public QWidget {
public:
    WindowWaitingForWorker(QThread& worker, std::atomic<bool>& closing) : worker_(worker), closing_(closing) {}
    bool worker_finished = false;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        closing_ = true;
        worker_finished = worker_.wait(QDeadlineTimer(20000));
        event->accept();
    }

private:
    QThread& worker_;
    std::atomic<bool>& closing_;
};

QStringList log_files()
{
    return QDir().entryList({QStringLiteral("log_*.txt")}, QDir::Files, QDir::Name);
}

QString read_log(const QString& name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Runs this test program with `arguments` in `folder` until it ends.
bool run_child(QProcess& child, const QString& folder, const QStringList& arguments)
{
    child.setWorkingDirectory(folder);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    return child.waitForFinished(120000);
}

// The number of entries when `log` is exactly a sequence of entries, each a
// line end followed by "date<TAB>time<TAB>report" whose lines all end; else -1.
int entry_count(const QString& log)
{
    if (!log.startsWith('\n') || !log.endsWith('\n') || log.size() < 2)
        return -1;
    const QStringList entries = log.mid(1).chopped(1).split(QStringLiteral("\n\n"));
    const QRegularExpression head(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}\t\\d{2}:\\d{2}:\\d{2}\t\\S"));
    for (const QString& entry : entries) {
        if (!head.match(entry).hasMatch())
            return -1;
    }
    return entries.size();
}

}  // namespace

class CrashHandlerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void failure_in_button_handler_data();
    void failure_in_button_handler();
    void failure_in_worker_thread();
    void worker_failing_while_window_closes();
    void failures_at_once_do_not_interleave();
    void unwritable_log_is_reported();
    void terminate_ends_program_after_handler();
    void fatal_signal_is_logged_at_next_start_data();
    void fatal_signal_is_logged_at_next_start();
    void unreadable_dump_is_kept();

private:
    std::unique_ptr<QTemporaryDir> temp_dir_;
    QString saved_directory_;
    int apologies_ = 0;
    bool apology_on_gui_thread_ = true;
};

void CrashHandlerTest::initTestCase()
{
    install_crash_handler();
}

void CrashHandlerTest::init()
{
    temp_dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(temp_dir_->isValid());
    saved_directory_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(temp_dir_->path()));
    apologies_ = 0;
    apology_on_gui_thread_ = true;
    set_apology_box([this] {
        ++apologies_;
        apology_on_gui_thread_ = apology_on_gui_thread_ && QThread::currentThread() == qApp->thread();
    });
}

void CrashHandlerTest::cleanup()
{
    set_apology_box({});
    QDir::setCurrent(saved_directory_);
    temp_dir_.reset();
}

void CrashHandlerTest::failure_in_button_handler_data()
{
    QTest::addColumn<int>("thrower");
    QTest::addColumn<QString>("head");
    QTest::addColumn<bool>("trace_reaches_throw");

    QTest::newRow("standard failure") << 0 << QStringLiteral("std::runtime_error: кнопка сломалась:") << true;
    QTest::newRow("program's failure") << 1 << QStringLiteral("UploadFailure: upload failed:") << true;
    // No message to take; the trace shows where the failure was caught.
    QTest::newRow("not an exception class") << 2 << QStringLiteral("int: :") << false;
}

void CrashHandlerTest::failure_in_button_handler()
{
    QFETCH(int, thrower);
    QFETCH(QString, head);
    QFETCH(bool, trace_reaches_throw);

    QWidget window;
    auto* failing = new QPushButton(QStringLiteral("Опрос"), &window);
    auto* working = new QPushButton(QStringLiteral("Стоп"), &window);
    working->move(0, 40);
    int worked = 0;
    connect(failing, &QPushButton::clicked, [thrower] { fail_in_button_handler(thrower); });
    connect(working, &QPushButton::clicked, [&worked] { ++worked; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const ConsoleCapture capture;
    QTest::mouseClick(failing, Qt::LeftButton);

    QCOMPARE(apologies_, 1);
    QVERIFY(apology_on_gui_thread_);
    QVERIFY(capture.contains(head));
    const QStringList files = log_files();
    QCOMPARE(files.size(), 1);
    const QString log = read_log(files.first());
    QVERIFY2(log.startsWith('\n'), "every entry follows a line end");
    const QStringList lines = log.mid(1).split('\n');
    const QRegularExpressionMatch first =
        QRegularExpression(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})\t(\\d{2}):(\\d{2}):(\\d{2})\t(.*)$")).match(lines[0]);
    QVERIFY2(first.hasMatch(), qPrintable(lines[0]));
    QCOMPARE(first.captured(5), head);
    QCOMPARE(files.first(), QStringLiteral("log_%1_%2-%3-%4.txt")
                                .arg(first.captured(1), first.captured(2), first.captured(3), first.captured(4)));

    // Outermost call first: the event dispatch, then (when the throw was seen) the thrower.
    const auto line_with = [&lines](const QString& text) {
        for (int i = 1; i < lines.size(); ++i) {
            if (lines[i].contains(text))
                return i;
        }
        return -1;
    };
    const int dispatch = line_with(QStringLiteral("LumtaApplication::notify"));
    QVERIFY2(dispatch > 0, qPrintable(log));
    QVERIFY(lines[dispatch].startsWith(QStringLiteral("  File \"")));
    // Only Linux records where a failure was thrown (app/throw_trace.h); elsewhere the trace begins where it was caught.
#if !(defined(__linux__) && defined(__GLIBCXX__))
    trace_reaches_throw = false;
#endif
    if (trace_reaches_throw) {
        const int thrower_line = line_with(QStringLiteral("fail_in_button_handler"));
        QVERIFY2(thrower_line > dispatch, qPrintable(log));
        QVERIFY(QRegularExpression(QStringLiteral("test_crash_handler\\.cpp\", line [1-9]"))
                    .match(lines[thrower_line])
                    .hasMatch());
    }

    // The window stays usable, and the next failure is logged after the first.
    QTest::mouseClick(working, Qt::LeftButton);
    QCOMPARE(worked, 1);
    QTest::mouseClick(failing, Qt::LeftButton);
    QCOMPARE(apologies_, 2);
    int entries = 0;
    for (const QString& file : log_files())
        entries += entry_count(read_log(file));
    QCOMPARE(entries, 2);
}

void CrashHandlerTest::failure_in_worker_thread()
{
    FailingWorker worker(QStringLiteral("чанк 3 не принят"));
    bool log_before_box = false;
    bool worker_waited = true;
    set_apology_box([&] {
        ++apologies_;
        apology_on_gui_thread_ = QThread::currentThread() == qApp->thread();
        log_before_box = !log_files().isEmpty();
        worker_waited = worker.isRunning();
    });

    worker.start();
    // The worker ends without the GUI thread's help.
    QVERIFY(worker.wait(QDeadlineTimer(30000)));
    QCOMPARE(apologies_, 0);
    QTRY_COMPARE_WITH_TIMEOUT(apologies_, 1, 30000);

    QVERIFY(apology_on_gui_thread_);
    QVERIFY2(!worker_waited, "the worker does not wait for the box");
    QVERIFY2(log_before_box, "the worker has written the log before the box is shown");
    const QStringList files = log_files();
    QCOMPARE(files.size(), 1);
    const QString log = read_log(files.first());
    QVERIFY(log.contains(QStringLiteral("\tUploadFailure: чанк 3 не принят:\n")));
#if defined(__linux__) && defined(__GLIBCXX__)
    QVERIFY(log.indexOf(QStringLiteral("FailingWorker::run")) < log.indexOf(QStringLiteral("fail_in_worker")));
#else
    // Where it was caught; Wine's debug help library names a member function without its class.
    QVERIFY2(QRegularExpression(QStringLiteral("test_crash_handler\\.cpp\", line [1-9][0-9]*, in (FailingWorker::)?run\n"))
                 .match(log)
                 .hasMatch(),
             qPrintable(log));
#endif
}

void CrashHandlerTest::worker_failing_while_window_closes()
{
    std::atomic<bool> closing{false};
    FailingWorker worker(QStringLiteral("порт пропал"), nullptr, 0, &closing);
    WindowWaitingForWorker window(worker, closing);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    worker.start();

    QVERIFY(window.close());
    QVERIFY2(window.worker_finished, "the close waited for a worker that waited for the GUI thread");
    QTRY_COMPARE_WITH_TIMEOUT(apologies_, 1, 30000);
    QVERIFY(apology_on_gui_thread_);
    const QStringList files = log_files();
    QCOMPARE(files.size(), 1);
    QVERIFY(read_log(files.first()).contains(QStringLiteral("\tUploadFailure: порт пропал:\n")));
}

void CrashHandlerTest::failures_at_once_do_not_interleave()
{
    constexpr int count = 6;
    std::atomic<int> started{0};
    std::vector<std::unique_ptr<FailingWorker>> workers;
    QStringList messages;
    for (int i = 0; i < count; ++i) {
        messages.append(QString(100000, QChar('a' + i)));  // long entries, so that writes overlap
        workers.push_back(std::make_unique<FailingWorker>(messages.last(), &started, count));
    }
    // Like modal boxes, each box opens over the last; closing the top one lets
    // all close at once, and the workers go on to write together.
    int open_boxes = 0;
    set_apology_box([&] {
        ++apologies_;
        ++open_boxes;
        const QDeadlineTimer deadline(30000);
        while (open_boxes < count && !deadline.hasExpired())
            QCoreApplication::processEvents();
    });
    for (auto& worker : workers)
        worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(workers.begin(), workers.end(), [](auto& w) { return w->isFinished(); }),
                             60000);

    QCOMPARE(apologies_, count);
    QString all_logs;
    int entries = 0;
    for (const QString& file : log_files()) {
        const QString log = read_log(file);
        const int in_file = entry_count(log);
        QVERIFY2(in_file > 0, "entries overlap");
        entries += in_file;
        all_logs += log;
    }
    QCOMPARE(entries, count);
    for (const QString& message : messages)
        QCOMPARE(all_logs.count(QStringLiteral("\tUploadFailure: ") + message + QStringLiteral(":\n")), 1);
}

void CrashHandlerTest::unwritable_log_is_reported()
{
#ifdef Q_OS_LINUX
    // A working directory that no longer exists: even root cannot create files there.
    QVERIFY(QDir().mkdir(QStringLiteral("gone")));
    QVERIFY(QDir::setCurrent(QStringLiteral("gone")));
    QVERIFY(QDir(temp_dir_->path()).rmdir(QStringLiteral("gone")));

    const ConsoleCapture capture;
    handle_uncaught_exception(std::make_exception_ptr(std::runtime_error("диск недоступен")));

    QCOMPARE(apologies_, 1);
    QVERIFY(capture.contains(QStringLiteral("std::runtime_error: диск недоступен:")));
    const QStringList lines = capture.lines();
    QVERIFY2(std::any_of(lines.begin(), lines.end(),
                         [](const QString& line) {
                             return line.startsWith(QStringLiteral("Не удалось записать журнал ошибок log_"));
                         }),
             qPrintable(lines.join('|')));
#else
    QSKIP("needs a working directory that can be removed while in use");
#endif
}

void CrashHandlerTest::terminate_ends_program_after_handler()
{
    QProcess child;
    QVERIFY(run_child(child, temp_dir_->path(), {QStringLiteral("--terminate-child")}));

    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 1);
    // The console's line ends are the platform's (CR LF on Windows).
    const QString output = QString::fromUtf8(child.readAllStandardOutput()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QVERIFY2(output.contains(QStringLiteral("std::logic_error: окно не создано:\n")), qPrintable(output));
    QVERIFY(output.indexOf(QStringLiteral("окно не создано")) < output.indexOf(QStringLiteral("apology shown")));
    const QStringList files = log_files();
    QCOMPARE(files.size(), 1);
    const QString log = read_log(files.first());
    QVERIFY(log.contains(QStringLiteral("\tstd::logic_error: окно не создано:\n")));
    QVERIFY(log.contains(QStringLiteral("start_window_that_fails")));
}

// A fatal fault in a child: it ends by its signal, having said so on the console
// and left its dump; the next start in the same folder writes the log entry,
// dated when the fault happened, whose trace names the failing function.
void CrashHandlerTest::fatal_signal_is_logged_at_next_start_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("function");
#ifdef Q_OS_WIN
    // The exit code of a process that a Windows exception ended is the exception's code.
    QTest::newRow("null pointer") << "null" << int(EXCEPTION_ACCESS_VIOLATION)
                                  << "EXCEPTION_ACCESS_VIOLATION: обращение к недоступной памяти:"
                                  << "crash_by_null_pointer";
    // The thread's own function only calls on, and Wine's debug help library
    // names no frame of it: the trace is to name the failing function.
    QTest::newRow("null pointer in a worker thread")
        << "thread" << int(EXCEPTION_ACCESS_VIOLATION) << "EXCEPTION_ACCESS_VIOLATION: обращение к недоступной памяти:"
        << "crash_by_null_pointer";
    QTest::newRow("division by zero") << "division" << int(EXCEPTION_INT_DIVIDE_BY_ZERO)
                                      << "EXCEPTION_INT_DIVIDE_BY_ZERO: целочисленное деление на ноль:"
                                      << "crash_by_division";
    QTest::newRow("illegal instruction") << "trap" << int(EXCEPTION_ILLEGAL_INSTRUCTION)
                                         << "EXCEPTION_ILLEGAL_INSTRUCTION: недопустимая команда процессора:"
                                         << "crash_by_illegal_instruction";
#else
    QTest::newRow("null pointer") << "null" << SIGSEGV << "SIGSEGV: обращение к недоступной памяти:"
                                  << "crash_by_null_pointer";
    QTest::newRow("null pointer in a worker thread")
        << "thread" << SIGSEGV << "SIGSEGV: обращение к недоступной памяти:" << "crash_in_worker_thread";
    QTest::newRow("stack overflow") << "recursion" << SIGSEGV << "SIGSEGV: обращение к недоступной памяти:"
                                    << "crash_by_recursion";
    QTest::newRow("division by zero") << "division" << SIGFPE << "SIGFPE: арифметическая ошибка (например, деление на ноль):"
                                      << "crash_by_division";
    QTest::newRow("illegal instruction") << "trap" << SIGILL << "SIGILL: недопустимая команда процессора:"
                                         << "crash_by_illegal_instruction";
    QTest::newRow("mapped file cut short")
        << "bus" << SIGBUS << "SIGBUS: обращение к несуществующему адресу или части файла:" << "crash_by_bus_error";
    QTest::newRow("abort") << "abort" << SIGABRT << "SIGABRT: аварийная остановка (abort):" << "crash_by_abort";
#endif
}

void CrashHandlerTest::fatal_signal_is_logged_at_next_start()
{
    QFETCH(QString, fault);
    QFETCH(int, signal);
    QFETCH(QString, head);
    QFETCH(QString, function);
    // A sanitized build would otherwise take the signal first with its own report.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0"));
    QProcess child;
    child.setProcessEnvironment(environment);
    QVERIFY(run_child(child, temp_dir_->path(), {QStringLiteral("--fatal-signal-child"), fault}));
    const QString console = QString::fromUtf8(child.readAllStandardError());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.exitCode(), signal);
    const QStringList dumps = QDir().entryList({QStringLiteral("crash_*.dump")}, QDir::Files);
    QCOMPARE(dumps.size(), 1);
    // "SIGSEGV: обращение к недоступной памяти:" is told as "SIGSEGV (обращение к недоступной памяти)".
    const QString told = head.chopped(1).replace(QStringLiteral(": "), QStringLiteral(" (")) + ')';
    QVERIFY2(console.contains(QStringLiteral("Аварийное завершение: %1. Стек вызовов сохранён в %2 и будет записан "
                                             "в журнал ошибок при следующем запуске.\n")
                                  .arg(told, dumps.first())),
             qPrintable(console));
    QVERIFY(log_files().isEmpty());

    QProcess next_start;
    QVERIFY(run_child(next_start, temp_dir_->path(), {QStringLiteral("--next-start-child")}));
    QCOMPARE(next_start.exitStatus(), QProcess::NormalExit);
    QCOMPARE(next_start.exitCode(), 0);
    const QStringList files = log_files();
    QCOMPARE(files.size(), 1);
    QVERIFY(QString::fromUtf8(next_start.readAllStandardOutput())
                .contains(QStringLiteral("Предыдущий запуск завершился аварийно (%1, ").arg(head.section(':', 0, 0))));
    QVERIFY(QDir().entryList({QStringLiteral("crash_*.dump")}, QDir::Files).isEmpty());

    const QString log = read_log(files.first());
    const QRegularExpressionMatch first =
        QRegularExpression(QStringLiteral("^\n(\\d{4}-\\d\\d-\\d\\d)\t(\\d\\d):(\\d\\d):(\\d\\d)\t(.*)\n"))
            .match(log);
    QVERIFY2(first.hasMatch(), qPrintable(log));
    QCOMPARE(first.captured(5), head);
    QCOMPARE(files.first(), QStringLiteral("log_%1_%2-%3-%4.txt")
                                .arg(first.captured(1), first.captured(2), first.captured(3), first.captured(4)));
    QVERIFY2(QRegularExpression(QStringLiteral("\n  File \"[^\n]*test_crash_handler\\.cpp\", line [1-9][0-9]*, in [^\n]*%1")
                                    .arg(function))
                 .match(log)
                 .hasMatch(),
             qPrintable(log));
}

// A dump that is not one is said so, and stays for whoever wants to look at it.
void CrashHandlerTest::unreadable_dump_is_kept()
{
    QFile dump(QStringLiteral("crash_77.dump"));
    QVERIFY(dump.open(QIODevice::WriteOnly) && dump.write("not a dump\n") > 0);
    dump.close();
    ConsoleCapture console;
    QVERIFY(read_fatal_signal_dumps(QDir::currentPath()).empty());
    QVERIFY2(console.contains(QStringLiteral("Не удалось прочитать сведения об аварийном завершении %1: неизвестный формат")
                                  .arg(QDir::current().filePath(QStringLiteral("crash_77.dump")))),
             qPrintable(console.lines().join('\n')));
    QVERIFY(QFile::exists(QStringLiteral("crash_77.dump")));
}

// The child of fatal_signal_is_logged_at_next_start.
int fatal_signal_child(const QString& fault)
{
    install_crash_handler();
    if (fault == QLatin1String("null"))
        crash_by_null_pointer();
    else if (fault == QLatin1String("thread"))
        crash_in_worker_thread();
    else if (fault == QLatin1String("recursion"))
        return crash_by_recursion(0);
    else if (fault == QLatin1String("division"))
        return crash_by_division(0);
    else if (fault == QLatin1String("trap"))
        crash_by_illegal_instruction();
#ifndef Q_OS_WIN
    else if (fault == QLatin1String("bus"))
        crash_by_bus_error();
#endif
    else if (fault == QLatin1String("abort"))
        crash_by_abort();
    return 0;
}

// The child of terminate_ends_program_after_handler: a failure escapes before
// the event loop runs.
int terminate_child(int argc, char** argv)
{
    install_crash_handler();
    LumtaApplication app(argc, argv);
    set_apology_box([] {
        std::fputs("apology shown\n", stdout);
        std::fflush(stdout);
    });
    start_window_that_fails();
    return app.exec();
}

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--terminate-child") == 0)
        return terminate_child(argc, argv);
    if (argc > 2 && qstrcmp(argv[1], "--fatal-signal-child") == 0)
        return fatal_signal_child(QString::fromLatin1(argv[2]));
    if (argc > 1 && qstrcmp(argv[1], "--next-start-child") == 0) {
        install_crash_handler();
        return 0;
    }
    LumtaApplication app(argc, argv);
    CrashHandlerTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_crash_handler.moc"
