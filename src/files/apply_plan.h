#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QString>

#include "module/outputs.h"

namespace tq08cli
{

// The checked content of a settings file.
struct ApplyPlan {
    std::optional<int> station;
    std::optional<int32_t> baud;
    std::optional<int> parity;
    std::optional<int> stopBits;
    tq08::Unit unit = tq08::Unit::Raw;
    std::vector<std::pair<int, int32_t>> powerUp; // channel, raw
};

// Reads and checks the whole settings file `path` before anything is sent;
// on a fault, `refusal` is the line that names the bad key.
std::optional<ApplyPlan> ReadPlan(const QString &path, QString &refusal);

} // namespace tq08cli
