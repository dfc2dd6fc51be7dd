/*
 * Checks the currents an operator types into the verdict dialog and weighs measured currents
 * against a device type's limits. read_current_entry parses one field; check_verdict_entries runs
 * it for both modes to decide which of pass and reject the dialog allows. propose_verdict compares
 * the measured values with CurrentLimits, takes the reject wording from current_limits_violation
 * and builds the text recorded when the operator passes against it.
 */
#include "services/production/verdict.h"

#include <QLocale>
#include <QStringList>

namespace services {

namespace {

const QString STANDBY = QStringLiteral("Дежурный");
const QString FIRE = QStringLiteral("Пожар");

// "10 000": as a person reads it.
QString grouped(int number)
{
    // Any no-break space the Russian locale puts between digit groups becomes an ordinary space,
    // so 10000 reads "10 000".
    return QLocale(QLocale::Russian).toString(number).replace(QChar(0xA0), QLatin1Char(' '));
}

bool digits_only(const QString& text)
{
    // Only ASCII digits pass, so a sign, space or decimal point refuses the text; an empty text
    // passes, and read_current_entry tests for it first.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

}  // namespace

CurrentEntry read_current_entry(const QString& mode, const QString& text)
{
    if (text.isEmpty())
        return {};
    if (!digits_only(text))
        return {std::nullopt, QStringLiteral("ток «%1» «%2» — не целое число мА").arg(mode, text)};
    // A longer number than five digits is as implausible, and must not overflow.
    const int value = text.size() > 5 ? HIGHEST_PLAUSIBLE_CURRENT_MA + 1 : text.toInt();
    // "10001" parses to 10001 and is refused; "123456" has six digits, so it counts as 10001 and
    // is never parsed.
    if (value > HIGHEST_PLAUSIBLE_CURRENT_MA) {
        return {std::nullopt,
                QStringLiteral("ток «%1» %2 мА больше %3 мА").arg(mode, text, grouped(HIGHEST_PLAUSIBLE_CURRENT_MA))};
    }
    return {value, QString()};
}

VerdictEntries check_verdict_entries(const QString& standby_text, const QString& fire_text)
{
    QStringList refused;
    QStringList missing;
    bool implausible = false;
    for (const auto& [mode, text] : {std::pair{STANDBY, standby_text}, std::pair{FIRE, fire_text}}) {
        const CurrentEntry entry = read_current_entry(mode, text);
        if (!entry.problem.isEmpty()) {
            refused << entry.problem;
            // Only a digits-only text can be refused here for size, so only that case adds the
            // question about two numbers run together; a text with letters does not.
            implausible = implausible || digits_only(text);
        } else if (!entry.milliamperes) {
            missing << QStringLiteral("не введён ток в режиме «%1»").arg(mode);
        }
    }
    // A refused entry blocks both buttons; a missing one blocks only pass, since reject stays
    // allowed.
    if (!refused.isEmpty()) {
        return {false, false,
                QStringLiteral("«Годен» и «Брак» недоступны: ") + refused.join(QStringLiteral("; "))
                    + (implausible ? QStringLiteral(". Не слились ли два числа?") : QString())};
    }
    if (!missing.isEmpty())
        return {false, true, QStringLiteral("«Годен» недоступен: ") + missing.join(QStringLiteral("; "))};
    return {true, true, QString()};
}

QString current_limits_text(std::optional<int> low, std::optional<int> high)
{
    if (low && high)
        return QStringLiteral("от %1 до %2 мА").arg(*low).arg(*high);
    if (high)
        return QStringLiteral("не больше %1 мА").arg(*high);
    if (low)
        return QStringLiteral("не меньше %1 мА").arg(*low);
    return QStringLiteral("без предела");
}

VerdictProposal propose_verdict(const CurrentLimits& limits, std::optional<int> standby_ma, std::optional<int> fire_ma)
{
    QStringList broken;
    const auto check = [&broken](const QString& mode, std::optional<int> value, std::optional<int> low,
                                 std::optional<int> high) {
        if (!value)
            return;
        if (low && *value < *low)
            broken << QStringLiteral("«%1» %2 мА < %3 мА").arg(mode).arg(*value).arg(*low);
        if (high && *value > *high)
            broken << QStringLiteral("«%1» %2 мА > %3 мА").arg(mode).arg(*value).arg(*high);
    };
    // A current not measured adds nothing: standby 150 above 140 with no fire value leaves one
    // entry, so the singular "пределу" is chosen.
    check(STANDBY, standby_ma, limits.standby_min, limits.standby_max);
    check(FIRE, fire_ma, limits.fire_min, limits.fire_max);
    // The default proposal has an empty reject_reason, so proposes_reject is false.
    if (broken.isEmpty())
        return {};
    return {current_limits_violation(limits, standby_ma, fire_ma),
            (broken.size() == 1 ? QStringLiteral("годен вопреки пределу: ")
                                : QStringLiteral("годен вопреки пределам: "))
                + broken.join(QStringLiteral(", "))};
}

}  // namespace services
