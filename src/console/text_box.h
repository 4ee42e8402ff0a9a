#pragma once

#include <QLineEdit>

// A text box of the main window, as every text box of the window is made.
//
// Text that the program puts into the box (a decode, a clearing) is shown from its start,
// as desktop text boxes conventionally show a text set from outside. A plain QLineEdit
// leaves its cursor at the end of a text given to setText and scrolls so that the cursor
// stays visible, which in a narrow box hides the beginning of the text: the most
// significant digits of a value. While the user types, clicks, pastes or drops into the
// box, the cursor stays where the user's editing leaves it.
//
// The box lends its text the whole width inside its frame (QLineEdit keeps 2 pixels of
// padding on either side of the text; the box's inner margins take them back), and a
// text from the program that is still wider than that is drawn in the box's face
// condensed just enough to fit, down to CondensedFloor per cent of its width; so the
// values the program writes ("20.0000", "65535") show whole in the window's narrowest
// boxes at their designed sizes and font size. Text the user types is drawn at the face's
// full width.
class ConsoleTextBox : public QLineEdit
{
public:
    explicit ConsoleTextBox(const QString &text, QWidget *parent = nullptr);

    // The width in pixels that the box offers its text: the width inside the frame, less
    // the inner margins and QLineEdit's own padding. A text whose width in the box's font,
    // rounded, plus one pixel for the cursor is no more than this is shown whole.
    int TextRoom() const;

    // Whether `text` shows whole in the box drawn in `font`.
    bool Fits(const QString &text, const QFont &font) const;

    // The narrowest the face is drawn, in per cent of its width.
    static constexpr int CondensedFloor = 60;

protected:
    bool event(QEvent *e) override;

private:
    // After a change of the text: the user's editing draws at the face's full width;
    // text from the program is drawn as wide as fits and shown from its start.
    void AfterTextChange();
    // After a move of the cursor to `to`: when the program set the text the box already
    // holds (the cursor went to the end, nothing selected), back to the start.
    void AfterCursorMove(int to);

    // The widest the face can be drawn, in per cent, for `text` to show whole; never
    // below CondensedFloor.
    int WidestFit(const QString &text) const;

    // The box's font at the given width in per cent (100: the face as it is).
    QFont FontAt(int stretch) const;

    // How many of the box's own events are being handled. The user's editing reaches the
    // box as such events (keys, input method, mouse, drop, context menu, focus); the
    // program's setText and clear come from elsewhere.
    int ownEvents_ = 0;
    bool adjusting_ = false;
};
