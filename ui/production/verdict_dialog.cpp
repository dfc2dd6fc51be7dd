#include "ui/production/verdict_dialog.h"

#include "services/production/verdict.h"

#include <QRegularExpressionValidator>

#include <algorithm>

using namespace services;

namespace {

// The hint's longest text (both currents refused) takes three lines.
constexpr int HINT_LINES = 3;

}  // namespace

Verdict_Dialog::Verdict_Dialog(QWidget* parent, int serial_number, const std::optional<CurrentLimits>& limits)
    : QDialog(parent)
{
    setupUi(this);
    setWindowTitle(QStringLiteral("Оценка прибора № %1").arg(serial_number));
    label_question->setText(QStringLiteral("Прибор № %1: проверка функционирования завершена. "
                                           "Измерьте токи и оцените прибор.")
                                .arg(serial_number));
    // The same one to five digits as the currents of the ПСИ group; a number the
    // display cannot draw is refused with its reason rather than cut short.
    const QRegularExpression five_digits(QStringLiteral("[0-9]{1,5}"));
    for (QLineEdit* field : {lineEdit_standby_current, lineEdit_fire_current})
        field->setValidator(new QRegularExpressionValidator(five_digits, field));
    label_standby_limits->setText(limits ? current_limits_text(limits->standby_min, limits->standby_max)
                                         : QStringLiteral("пределы неизвестны"));
    label_fire_limits->setText(limits ? current_limits_text(limits->fire_min, limits->fire_max)
                                      : QStringLiteral("пределы неизвестны"));
    // One width for both, so that the two fields line up.
    const int limits_width = std::max(label_standby_limits->sizeHint().width(), label_fire_limits->sizeHint().width());
    for (QLabel* label : {label_standby_limits, label_fire_limits})
        label->setMinimumWidth(limits_width);
    // The hint's room is kept when it is empty: the fields above and the buttons
    // below never move under the operator's pointer.
    label_passed_hint->setMinimumHeight(HINT_LINES * label_passed_hint->fontMetrics().lineSpacing());

    connect(lineEdit_standby_current, &QLineEdit::textChanged, this, &Verdict_Dialog::update_buttons);
    connect(lineEdit_fire_current, &QLineEdit::textChanged, this, &Verdict_Dialog::update_buttons);
    connect(pushButton_passed, &QPushButton::clicked, this, [this] { decide(true); });
    connect(pushButton_rejected, &QPushButton::clicked, this, [this] { decide(false); });
    update_buttons();
    lineEdit_standby_current->setFocus();
}

void Verdict_Dialog::update_buttons()
{
    // The operator sees why a button is greyed.
    const VerdictEntries entries =
        check_verdict_entries(lineEdit_standby_current->text(), lineEdit_fire_current->text());
    pushButton_passed->setEnabled(entries.pass_allowed);
    pushButton_rejected->setEnabled(entries.reject_allowed);
    label_passed_hint->setText(entries.hint);
}

void Verdict_Dialog::decide(bool passed)
{
    if (!(passed ? pushButton_passed : pushButton_rejected)->isEnabled())
        return;
    verdict_ = Verdict{passed, lineEdit_standby_current->text(), lineEdit_fire_current->text(),
                       lineEdit_remark->text().trimmed()};
    accept();
}

std::optional<Verdict> Verdict_Dialog::ask(QWidget* parent, int serial_number,
                                           const std::optional<CurrentLimits>& limits)
{
    Verdict_Dialog dialog(parent, serial_number, limits);
    dialog.exec();
    return dialog.verdict();
}
