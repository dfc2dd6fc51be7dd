#pragma once
// Applying a profile to the display of the current link (the one the main
// window made for it, taken when the run begins), away from the GUI thread:
// the whole sequence of profile.h's apply_profile, its progress as one per
// cent figure for the upload progress bar, and a stop flag for its button.

#include "services/layer_names.h"
#include "services/profile/profile.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <exception>
#include <vector>

namespace services {

class Thread_apply_profile : public QThread {
    Q_OBJECT
public:
    explicit Thread_apply_profile(Profile profile, QObject* parent = nullptr);
    // Asks the sequence to stop and waits for it: the thread never outlives its object.
    ~Thread_apply_profile() override;

    const Profile& profile() const { return profile_; }

    // The stop button: read between the steps and during the uploads; returns at once.
    void request_stop() { stop_ = true; }

    // Read once the thread has finished (after signal_complete).
    ProfileApplyEnd end = ProfileApplyEnd::stopped;
    std::exception_ptr failure;  // the link's failure or ProfileMismatchError
    ProfileApplyReport report;   // what reached the display, however the apply ended

signals:
    // Per cent of the whole sequence, and the step under way.
    void signal_progress(int percent, const QString& step);
    void signal_complete();

protected:
    void run() override;

private:
    std::atomic<bool> stop_{false};
    Profile profile_;
};

}  // namespace services
