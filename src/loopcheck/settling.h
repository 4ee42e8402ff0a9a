#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

// How a loop-check point read by a meter is taken to have settled, and the
// settling itself. No talking here.
namespace tq08cli
{

// A point has settled when this many readings in a row lie within `band`
// of each other (highest minus lowest); it is unsettled when that has not
// happened `timeoutS` after the output was set.
struct SettleRule {
    int readings = 3;
    double band = 0; // in the check's unit
    double timeoutS = 10;
};

// The readings of one point, as they come.
class Settling
{
public:
    explicit Settling(const SettleRule &rule) : rule_(rule) {}
    // Takes the next reading; true once the point has settled.
    bool Take(double value);
    bool Settled() const { return settled_; }
    // Highest minus lowest of the last `readings` readings (of all, while
    // fewer came).
    double Spread() const;
    double Last() const { return window_.isEmpty() ? 0 : window_.back(); }
    int Count() const { return count_; }

private:
    SettleRule rule_;
    QList<double> window_;
    int count_ = 0;
    bool settled_ = false;
};

// The names of the settling options (--settle-readings, --settle-band,
// --settle-timeout).
QStringList SettleOptionNames();

// "--settle-readings \"x\" refused: ..." style checks; std::nullopt with the
// whole refusing line in `refusal`.
std::optional<int> ParseSettleReadings(const QString &text, QString &refusal);
std::optional<double> ParseSettleTimeout(const QString &text, QString &refusal);

} // namespace tq08cli
