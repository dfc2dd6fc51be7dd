#pragma once
// The functional test: ten test pictures, the siren and a restart of the display.

#include "services/layer_names.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace protocol {
class ModbusInstrument;
}  // namespace protocol

namespace services {

struct TestModePauses {
    std::chrono::milliseconds after_picture{2000};
    std::chrono::milliseconds after_siren_and_last_picture{4000};
};

// Steps of the functional test: pictures 000 to 008, the siren, 009, the restart.
constexpr int FUNCTIONAL_TEST_STEPS = 12;

// The functional test's sequence over `link`, pictures read from
// `pictures_folder`. `pause` waits after a step and may throw to end the
// sequence there; `step_done` is told how many steps are done. A failure ends
// the sequence at its step (the steps after it, the restart included, are
// skipped) and passes on; a missing answer to the siren is only printed.
void run_functional_test(ModbusInstrument& link, const TestModePauses& pauses, const QString& pictures_folder,
                         const std::function<void(std::chrono::milliseconds)>& pause,
                         const std::function<void(int done)>& step_done = {});

// The main window's functional test: its run goes over the link that is
// current when the run begins, the one the window made for it.
class Thread_start_test_mode : public QThread {
    Q_OBJECT

public:
    explicit Thread_start_test_mode(TestModePauses pauses = {}, QString pictures_folder = QString(),
                                    QObject* parent = nullptr);
    // Asks it to stop and waits: the thread never outlives its object.
    ~Thread_start_test_mode() override;

    // Set while the run goes on; the sequence itself cannot be stopped.
    std::atomic<bool> running{false};
    int count = 0;

    // Ends the sequence at its next pause, skipping the rest; returns at once. The operator
    // cannot stop the test: only the program's exit asks.
    void request_stop();

signals:
    void signal_complete();

protected:
    void run() override;

private:
    void pause(std::chrono::milliseconds duration);

    TestModePauses pauses_;
    QString pictures_folder_;
    std::mutex abandon_mutex_;
    std::condition_variable abandon_signal_;
    bool abandoned_ = false;
};

}  // namespace services
