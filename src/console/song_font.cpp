#include "console/song_font.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStringList>

void InstallSongFontSubstitution()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Song/Ming faces with Simplified Chinese shapes, best first. A face that is
    // present under the requested name itself (Windows) is used as it is.
    const QStringList song = {
        QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Source Han Serif SC"),
        QStringLiteral("AR PL SungtiL GB"),  QStringLiteral("AR PL UMing CN"),
        QStringLiteral("Noto Sans CJK SC"),  QStringLiteral("WenQuanYi Zen Hei")};
    QFont::insertSubstitutions(QStringLiteral("宋体"), song);
    QFont::insertSubstitutions(QStringLiteral("SimSun"), song);
}

QFont SongFont(qreal pointSize, bool bold)
{
    InstallSongFontSubstitution();
    QFont font(QStringLiteral("宋体"));
    font.setStyleHint(QFont::Serif);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

void InstallProgramFont()
{
    InstallSongFontSubstitution();
    QApplication::setFont(SongFont(9));
}
