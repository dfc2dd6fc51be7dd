#include "ui/production/current_limits_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Below every real limit: shown as "нет", a limit not set.
constexpr int NO_LIMIT = -1;
constexpr int HIGHEST_CURRENT_MA = 99999;  // five digits, as the verdict takes a current

QSpinBox* limit_box(QWidget* parent, std::optional<int> value)
{
    auto* box = new QSpinBox(parent);
    box->setRange(NO_LIMIT, HIGHEST_CURRENT_MA);
    box->setSpecialValueText(QStringLiteral("нет"));
    box->setSuffix(QStringLiteral(" мА"));
    box->setValue(value.value_or(NO_LIMIT));
    return box;
}

std::optional<int> limit_of(const QSpinBox* box)
{
    return box->value() == NO_LIMIT ? std::nullopt : std::optional<int>(box->value());
}

}  // namespace

Current_Limits_Dialog::Current_Limits_Dialog(QWidget* parent, const QString& device_type,
                                             const services::CurrentLimits& limits)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Пределы токов"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        QStringLiteral("Тип прибора: %1\nТок вне пределов предлагает «Брак»; решает оператор.").arg(device_type),
        this));
    auto* form = new QFormLayout;
    spinBox_standby_min = limit_box(this, limits.standby_min);
    spinBox_standby_max = limit_box(this, limits.standby_max);
    spinBox_fire_min = limit_box(this, limits.fire_min);
    spinBox_fire_max = limit_box(this, limits.fire_max);
    form->addRow(QStringLiteral("Ток «Дежурный», от:"), spinBox_standby_min);
    form->addRow(QStringLiteral("до:"), spinBox_standby_max);
    form->addRow(QStringLiteral("Ток «Пожар», от:"), spinBox_fire_min);
    form->addRow(QStringLiteral("до:"), spinBox_fire_max);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("Сохранить"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    // A lower limit above the upper one would reject every display.
    const auto update = [this, buttons] {
        const services::CurrentLimits chosen = this->limits();
        const auto crossed = [](std::optional<int> low, std::optional<int> high) {
            return low && high && *low > *high;
        };
        buttons->button(QDialogButtonBox::Save)
            ->setEnabled(!crossed(chosen.standby_min, chosen.standby_max)
                         && !crossed(chosen.fire_min, chosen.fire_max));
    };
    for (QSpinBox* box : {spinBox_standby_min, spinBox_standby_max, spinBox_fire_min, spinBox_fire_max})
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this, update);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

services::CurrentLimits Current_Limits_Dialog::limits() const
{
    return {limit_of(spinBox_standby_min), limit_of(spinBox_standby_max), limit_of(spinBox_fire_min),
            limit_of(spinBox_fire_max)};
}

std::optional<services::CurrentLimits> Current_Limits_Dialog::ask(QWidget* parent, const QString& device_type,
                                                                  const services::CurrentLimits& limits)
{
    Current_Limits_Dialog dialog(parent, device_type, limits);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.limits();
}
