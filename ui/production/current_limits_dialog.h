#pragma once
// The limits of the two currents for a device type, as the production store
// keeps them: a reading outside them proposes «Брак».

#include "services/production/store.h"

#include <QDialog>
#include <QString>

#include <optional>

class QSpinBox;

class Current_Limits_Dialog : public QDialog {
    Q_OBJECT

public:
    Current_Limits_Dialog(QWidget* parent, const QString& device_type, const services::CurrentLimits& limits);

    services::CurrentLimits limits() const;

    // Asks and waits; none when the operator cancelled.
    static std::optional<services::CurrentLimits> ask(QWidget* parent, const QString& device_type,
                                                      const services::CurrentLimits& limits);

    QSpinBox* spinBox_standby_min = nullptr;
    QSpinBox* spinBox_standby_max = nullptr;
    QSpinBox* spinBox_fire_min = nullptr;
    QSpinBox* spinBox_fire_max = nullptr;
};
