#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>

// Keys given twice in one JSON object. Qt's JSON reader keeps the last of
// them without a word; a settings file that says two things is refused
// instead, so its text is looked over once more for them.
namespace tq08cli
{

struct RepeatedKey {
    QString path;  // the keys of the objects it lies in, each with a dot: "powerup."
    QString first; // the key as first written
    QString again; // as written the second time (another case, another escape)
};

// The first key that one object of `json` holds twice, keys compared as
// `alike` gives them: it gets the key's path and the key (escapes read) and
// gives what stands for it (the key itself, or a channel's number for a
// channel's names). `json` is JSON that QJsonDocument has read.
std::optional<RepeatedKey> FirstRepeatedKey(
    const QByteArray &json, const std::function<QString(const QString &path, const QString &key)> &alike);

} // namespace tq08cli
