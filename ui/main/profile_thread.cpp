#include "ui/main/profile_thread.h"

#include "app/globals.h"

#include <numeric>

namespace {

// The steps of apply_profile in the order it documents, each weighed by about
// how many exchanges it makes, so that the bar moves evenly over the sequence.
std::vector<int> step_weights(const Profile& profile)
{
    const auto picture_weight = [](const std::optional<QImage>& picture) {
        // Two exchanges a chunk of 96 registers (192 bytes), and the width and finish.
        return picture ? picture->width() * BYTES_PER_PICTURE_COLUMN / 192 * 2 + 4 : 0;
    };
    std::vector<int> weights = {3};  // the poll
    for (const ProfileInput& input : profile.inputs) {
        weights.push_back(3);  // the settings block and its command
        if (input.picture)
            weights.push_back(picture_weight(input.picture));
    }
    weights.insert(weights.end(), {2, 2, 1});  // brightness, clock, the read back
    return weights;
}

}  // namespace

Thread_apply_profile::Thread_apply_profile(Profile profile, QObject* parent)
    : QThread(parent), profile_(std::move(profile))
{
}

Thread_apply_profile::~Thread_apply_profile()
{
    stop = true;
    wait();
}

void Thread_apply_profile::run()
{
    const std::vector<int> weights = step_weights(profile_);
    const int total = std::accumulate(weights.begin(), weights.end(), 0);
    size_t step_index = 0;
    int done_before = 0;  // the weights of the steps ended
    QString current_step;
    const auto progress = [&](const QString& step, int percent) {
        if (!current_step.isEmpty() && step != current_step && step_index + 1 < weights.size())
            done_before += weights[step_index++];
        current_step = step;
        const int done = done_before + weights[step_index] * percent / 100;
        emit signal_progress(std::min(100, done * 100 / total), step);
    };
    try {
        end = apply_profile(profile_, stop, progress);
    } catch (...) {
        failure = std::current_exception();
    }
    emit signal_finished();
}
