/*
 * Judges whether a meter's successive readings have come to rest by keeping a sliding window of
 * the newest ones, and parses the limits a user may set for that rule.
 */
#include "loopcheck/settling.h"

#include <algorithm>

#include "module/number_text.h"

namespace tq08cli
{

bool Settling::Take(double value)
{
    ++count_;
    window_.append(value);
    while (window_.size() > rule_.readings)
        window_.removeFirst();
    // A window not yet full cannot settle, and once set the flag stays set even if later readings
    // scatter. The slack lets a spread equal to the band pass despite binary fractions.
    if (window_.size() == rule_.readings && Spread() <= rule_.band * (1 + 1e-9))
        settled_ = true;
    return settled_;
}

double Settling::Spread() const
{
    if (window_.isEmpty())
        return 0;
    const auto [lo, hi] = std::minmax_element(window_.begin(), window_.end());
    return *hi - *lo;
}

QStringList SettleOptionNames()
{
    return {QStringLiteral("settle-readings"), QStringLiteral("settle-band"),
            QStringLiteral("settle-timeout")};
}

std::optional<int> ParseSettleReadings(const QString &text, QString &refusal)
{
    const auto n = ParseInt32(text);
    // A single reading would always agree with itself, so the count starts at 2.
    if (!n || *n < 2 || *n > 100) {
        refusal = QStringLiteral("--settle-readings \"%1\" refused: give how many readings in a "
                                 "row must agree, 2 to 100")
                      .arg(text);
        return std::nullopt;
    }
    return *n;
}

std::optional<double> ParseSettleTimeout(const QString &text, QString &refusal)
{
    const auto n = ParseNumber(text);
    if (!n || *n <= 0 || *n > 3600) {
        refusal = QStringLiteral("--settle-timeout \"%1\" refused: give the seconds a point may "
                                 "take to settle, more than 0 and at most 3600")
                      .arg(text);
        return std::nullopt;
    }
    return *n;
}

} // namespace tq08cli
