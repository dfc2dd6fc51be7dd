#pragma once
// The operator's verdict on a display after its functional test: the two
// currents measured on it and "Годен" or "Брак".

#include "services/production/store.h"
#include "services/production/verdict.h"

#include "ui_verdict_dialog.h"

#include <QDialog>
#include <QString>

#include <optional>

using Verdict = services::Verdict;

class Verdict_Dialog : public QDialog, public gui_verdict::Ui_Dialog {
    Q_OBJECT

public:
    // `limits`: those of the display's device type, shown beside the currents;
    // none when they could not be read.
    Verdict_Dialog(QWidget* parent, int serial_number, const std::optional<services::CurrentLimits>& limits);

    // The verdict once a button was pressed; none when the dialog was closed.
    std::optional<Verdict> verdict() const { return verdict_; }

    // Asks and waits; none when the operator closed the dialog.
    static std::optional<Verdict> ask(QWidget* parent, int serial_number,
                                      const std::optional<services::CurrentLimits>& limits);

private:
    void update_buttons();
    void decide(bool passed);

    std::optional<Verdict> verdict_;
};
