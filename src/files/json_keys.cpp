/*
 * Walks JSON text once, byte by byte, to find a key that one object holds twice. A stack holds a
 * level for each object or array still open, with the keys seen in it; strings are stepped over
 * whole, so a brace or comma inside one does not count. The text must already be valid JSON, as
 * its structure is not checked.
 */
#include "files/json_keys.h"

#include <vector>

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace tq08cli
{

namespace
{

// One JSON string as written ("\u0043H1", with its quotes), read by Qt.
QString StringOf(const QByteArray &literal)
{
    return QJsonDocument::fromJson('[' + literal + ']').array().at(0).toString();
}

} // namespace

std::optional<RepeatedKey> FirstRepeatedKey(
    const QByteArray &json, const std::function<QString(const QString &path, const QString &key)> &alike)
{
    struct Level {
        bool object = false;
        QString path;
        bool expectKey = false;
        QString lastKey;
        QHash<QString, QString> seen; // what a key stands for, and the key
    };
    std::vector<Level> open;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"') {
            qsizetype end = i + 1;
            // A backslash takes the next byte with it, so the inner quote of "a\"b" does not end
            // the string.
            while (end < json.size() && json[end] != '"')
                end += json[end] == '\\' ? 2 : 1;
            if (!open.empty() && open.back().object && open.back().expectKey) {
                Level &level = open.back();
                const QString key = StringOf(json.mid(i, end - i + 1));
                const QString same = alike(level.path, key);
                // With "CH1" and then "ch1" in powerup, both made alike by the caller, this gives
                // "powerup.", "CH1" and "ch1".
                if (const auto it = level.seen.constFind(same); it != level.seen.constEnd())
                    return RepeatedKey{level.path, *it, key};
                level.seen.insert(same, key);
                level.lastKey = key;
                level.expectKey = false;
            }
            i = end;
        } else if (c == '{' || c == '[') {
            // An array adds nothing to the path: an object in an array under "a" has the path
            // "a.".
            QString path;
            if (!open.empty())
                path = open.back().object ? open.back().path + open.back().lastKey + QLatin1Char('.')
                                          : open.back().path;
            open.push_back(Level{c == '{', path, c == '{', {}, {}});
        } else if (c == '}' || c == ']') {
            if (!open.empty())
                open.pop_back();
        } else if (c == ',' && !open.empty() && open.back().object) {
            // After a comma an object expects a key; in an array the strings are values.
            open.back().expectKey = true;
        }
    }
    return std::nullopt;
}

} // namespace tq08cli
