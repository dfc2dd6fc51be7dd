#pragma once
// The workers of the menu «Сервис»: the line check and the identification of
// displays, each over links of its own (the windows' current link is left
// alone), reporting by queued signals and read when finished.

#include "services/service_kit/identify.h"
#include "services/layer_names.h"
#include "services/service_kit/line_check.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace services {

// Where the work goes: the port, speed and timeout of its links, and the
// addresses: one, or every address of a range where something answers.
struct ServiceTarget {
    QString port;
    int baudrate = 115200;
    double timeout = 0.3;          // seconds
    int address = 127;
    std::optional<std::pair<int, int>> survey;  // first and last address to look for answers
};

// Makes links to the target's port at its speed and timeout.
LinkMaker link_maker(const ServiceTarget& target);

class Thread_line_check : public QThread {
    Q_OBJECT
public:
    Thread_line_check(ServiceTarget target, int polls, QObject* parent = nullptr);
    // Asks it to stop and waits: the thread never outlives its object.
    ~Thread_line_check() override;

    // Ends the check after the poll under way; returns at once.
    void request_stop() { stop_ = true; }
    bool stop_requested() const { return stop_; }

    // The addresses checked so far, the one under way last; safe from any thread.
    std::vector<LineCheckCounts> rows() const;
    // Read once finished: a failure of the port ends the check.
    std::exception_ptr failure;
    const ServiceTarget& target() const { return target_; }

signals:
    // A step: the survey at an address, or a poll counted.
    void signal_progress(const QString& step);
    void signal_complete();

protected:
    void run() override;

private:
    std::atomic<bool> stop_{false};
    ServiceTarget target_;
    int polls_;
    mutable std::mutex mutex_;
    std::vector<LineCheckCounts> rows_;
};

class Thread_identify : public QThread {
    Q_OBJECT
public:
    Thread_identify(ServiceTarget target, std::chrono::milliseconds show_for, QObject* parent = nullptr);
    // Asks it to stop and waits: the thread never outlives its object.
    ~Thread_identify() override;

    // Ends the showing under way (the display is restarted) and the rest; returns at once.
    void request_stop() { stop_ = true; }
    bool stop_requested() const { return stop_; }

    // Read once finished.
    std::vector<IdentifyOutcome> outcomes;
    std::exception_ptr failure;

signals:
    void signal_progress(const QString& step);
    void signal_complete();

protected:
    void run() override;

private:
    std::atomic<bool> stop_{false};
    ServiceTarget target_;
    std::chrono::milliseconds show_for_;
};

}  // namespace services
