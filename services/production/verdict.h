#pragma once
// The rules of the operator's verdict on a display: which currents typed in
// the verdict dialog are taken, how the limits of the device type read beside
// them, what the program proposes for the currents measured and what a pass
// against that proposal records.

#include "services/production/store.h"

#include <QString>

#include <optional>

namespace services {

// The operator's verdict on a display after its functional test: the two
// currents measured on it and «Годен» or «Брак».
struct Verdict {
    bool passed = false;
    QString standby_current;  // mA, one to five digits as in the ПСИ group, at most 10 000
    QString fire_current;
    QString remark;           // why it was rejected; may be empty
};

// A display draws far less; more is a slip of the hand (two numbers run together).
inline constexpr int HIGHEST_PLAUSIBLE_CURRENT_MA = 10000;

// A current as typed, in mA.
struct CurrentEntry {
    std::optional<int> milliamperes;  // none: not typed, or refused
    QString problem;                  // why it is refused; empty when taken or not typed
};
// `mode` names the mode in the problem: "Дежурный", "Пожар".
CurrentEntry read_current_entry(const QString& mode, const QString& text);

// What the verdict dialog allows with the two currents typed.
struct VerdictEntries {
    bool pass_allowed = false;    // both taken
    bool reject_allowed = false;  // none refused (a current not measured is no reason to keep a reject)
    QString hint;                 // why a button is unavailable; empty when both are allowed
};
VerdictEntries check_verdict_entries(const QString& standby_text, const QString& fire_text);

// The limits of one current as the dialog shows them: "от 20 до 40 мА",
// "не больше 140 мА", "не меньше 20 мА", "без предела".
QString current_limits_text(std::optional<int> low, std::optional<int> high);

// What the program proposes for the currents measured.
struct VerdictProposal {
    // "ток «Пожар» 120 мА выше предела 100 мА"; empty: nothing is proposed.
    QString reject_reason;
    // What a pass against the proposal records: "годен вопреки пределу: «Пожар» 120 мА > 100 мА".
    QString override_reason;

    bool proposes_reject() const { return !reject_reason.isEmpty(); }
};
// A current not measured is not checked.
VerdictProposal propose_verdict(const CurrentLimits& limits, std::optional<int> standby_ma, std::optional<int> fire_ma);

}  // namespace services
