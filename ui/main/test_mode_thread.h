#pragma once
// The functional test: ten test pictures, the siren and a restart of the display.

#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

struct TestModePauses {
    std::chrono::milliseconds after_picture{2000};
    std::chrono::milliseconds after_siren_and_last_picture{4000};
};

class Thread_start_test_mode : public QThread {
    Q_OBJECT

public:
    explicit Thread_start_test_mode(TestModePauses pauses = {}, QString pictures_folder = QString(),
                                    QObject* parent = nullptr);

    // Set while the run goes on; the sequence itself cannot be stopped.
    std::atomic<bool> running{false};
    int count = 0;

    // Ends the sequence at its next pause, skipping the rest; for the program's exit only.
    void abandon();

signals:
    void signal_complete();

protected:
    void run() override;

private:
    void show_test_picture(const QString& file_name);
    void pause(std::chrono::milliseconds duration);

    TestModePauses pauses_;
    QString pictures_folder_;
    std::mutex abandon_mutex_;
    std::condition_variable abandon_signal_;
    bool abandoned_ = false;
};
