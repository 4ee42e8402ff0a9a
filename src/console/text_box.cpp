#include "console/text_box.h"

#include <QFontMetricsF>
#include <QStyle>
#include <QStyleOptionFrame>

namespace
{

// The padding that QLineEdit keeps on either side of its text, inside the contents
// rectangle the style gives it; a fixed amount in Qt.
constexpr int LineEditPadding = 2;

} // namespace

ConsoleTextBox::ConsoleTextBox(const QString &text, QWidget *parent) : QLineEdit(text, parent)
{
    setTextMargins(-LineEditPadding, 0, -LineEditPadding, 0);
    connect(this, &QLineEdit::textChanged, this, [this] { AfterTextChange(); });
    // Setting the text the box already holds changes nothing but the cursor.
    connect(this, &QLineEdit::cursorPositionChanged, this,
            [this](int, int to) { AfterCursorMove(to); });
}

int ConsoleTextBox::TextRoom() const
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    return contents.marginsRemoved(textMargins()).width() - 2 * LineEditPadding;
}

bool ConsoleTextBox::Fits(const QString &text, const QFont &font) const
{
    const qreal width = QFontMetricsF(font).horizontalAdvance(text);
    return qRound(width) + 1 <= TextRoom();
}

QFont ConsoleTextBox::FontAt(int stretch) const
{
    QFont f = font();
    f.setStretch(stretch == 100 ? int(QFont::AnyStretch) : stretch);
    return f;
}

bool ConsoleTextBox::event(QEvent *e)
{
    ++ownEvents_;
    const bool handled = QLineEdit::event(e);
    --ownEvents_;
    return handled;
}

int ConsoleTextBox::WidestFit(const QString &text) const
{
    if (Fits(text, FontAt(100)))
        return 100;
    // The face is condensed in proportion; the first guess is corrected either way.
    const qreal full = QFontMetricsF(FontAt(100)).horizontalAdvance(text);
    int stretch = qBound(CondensedFloor, int(100 * (TextRoom() - 1) / full), 99);
    while (stretch > CondensedFloor && !Fits(text, FontAt(stretch)))
        --stretch;
    while (stretch < 99 && Fits(text, FontAt(stretch + 1)))
        ++stretch;
    return stretch;
}

void ConsoleTextBox::AfterTextChange()
{
    if (adjusting_)
        return;
    adjusting_ = true;
    // The user's editing draws at the face's full width and keeps its cursor; the
    // program's text is fitted and shown from its start.
    const int stretch = ownEvents_ > 0 ? 100 : WidestFit(text());
    const QFont wanted = FontAt(stretch);
    if (font().stretch() != wanted.stretch())
        setFont(wanted);
    if (ownEvents_ == 0 && cursorPosition() != 0)
        setCursorPosition(0);
    adjusting_ = false;
}

void ConsoleTextBox::AfterCursorMove(int to)
{
    // Only the move setText makes: to the end, nothing selected. A selection the program
    // makes (selectAll before insert) stays as it is.
    if (adjusting_ || ownEvents_ > 0 || to == 0 || to != text().size() || hasSelectedText())
        return;
    adjusting_ = true;
    setCursorPosition(0);
    adjusting_ = false;
}
