#pragma once

#include <string>
#include <vector>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTextDocument>
#include <QWidget>

// What a window shows in words: every caption, text, list entry and tooltip of the window
// and of each of its controls, shown or hidden.
struct ControlText {
    QString control; // objectName
    QString what;    // "caption", "text", "entry", "tooltip", ...
    QString text;
};

inline std::vector<ControlText> TextsOf(QWidget *window)
{
    std::vector<ControlText> texts;
    QList<QWidget *> all = window->findChildren<QWidget *>();
    all.prepend(window);
    for (QWidget *c : all) {
        const QString name = c->objectName();
        auto add = [&](const char *what, const QString &text) {
            if (!text.isEmpty())
                texts.push_back({name, QString::fromLatin1(what), text});
        };
        add("tooltip", c->toolTip());
        if (c->isWindow())
            add("caption", c->windowTitle());
        if (auto *button = qobject_cast<QAbstractButton *>(c))
            add("text", button->text());
        if (auto *frame = qobject_cast<QGroupBox *>(c))
            add("caption", frame->title());
        if (auto *label = qobject_cast<QLabel *>(c))
            add("text", label->text());
        if (auto *box = qobject_cast<QLineEdit *>(c)) {
            add("text", box->text());
            add("placeholder", box->placeholderText());
        }
        if (auto *list = qobject_cast<QComboBox *>(c)) {
            for (int i = 0; i < list->count(); ++i)
                add("entry", list->itemText(i));
            add("shown", list->currentText());
        }
        if (auto *monitor = qobject_cast<QPlainTextEdit *>(c))
            add("text", monitor->toPlainText());
    }
    return texts;
}

// Chinese characters and the full-width punctuation that goes with them.
inline bool HasChinese(const QString &text)
{
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if ((u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) ||
            (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFFEF) || ch.isSurrogate())
            return true;
    }
    return false;
}

inline std::vector<ControlText> ChineseTextsOf(QWidget *window)
{
    std::vector<ControlText> chinese;
    for (const ControlText &t : TextsOf(window))
        if (HasChinese(t.text))
            chinese.push_back(t);
    return chinese;
}

inline std::string Describe(const std::vector<ControlText> &texts)
{
    std::string out;
    for (const ControlText &t : texts)
        out += (t.control + QStringLiteral(" ") + t.what + QStringLiteral(": ") + t.text + "\n")
                   .toStdString();
    return out;
}

// The texts of a window that do not fit their controls, measured in each control's own font
// against the room its style leaves for text: a button's and a check box's contents, a
// label's contents, a frame's caption up to its right border, a list's text field (each
// entry and the text shown), each line of a monitor. Tooltips may be of any length.
struct Misfit {
    QString control;
    QString text;
    std::string detail; // what, text, width needed and room
    int inkBottom = -1; // a frame caption reaching into a control: its ink's lowest row
};

inline std::vector<Misfit> Misfits(QWidget *window)
{
    std::vector<Misfit> misfits;
    for (QWidget *c : window->findChildren<QWidget *>()) {
        const QFontMetrics fm(c->font());
        QStyle *style = c->style();
        auto need = [&](const QString &text, int room, const char *what) {
            const int width = fm.horizontalAdvance(text);
            if (width > room)
                misfits.push_back({c->objectName(), text,
                                   QStringLiteral("%1 %2 \"%3\": %4 px in %5 px")
                                       .arg(c->objectName(), QLatin1String(what), text)
                                       .arg(width)
                                       .arg(room)
                                       .toStdString()});
        };
        if (auto *button = qobject_cast<QPushButton *>(c)) {
            QStyleOptionButton opt;
            opt.initFrom(button);
            opt.text = button->text();
            if (button->isDefault())
                opt.features |= QStyleOptionButton::DefaultButton;
            if (button->autoDefault())
                opt.features |= QStyleOptionButton::AutoDefaultButton;
            need(button->text(),
                 style->subElementRect(QStyle::SE_PushButtonContents, &opt, button).width(),
                 "text");
        } else if (auto *check = qobject_cast<QCheckBox *>(c)) {
            QStyleOptionButton opt;
            opt.initFrom(check);
            opt.text = check->text();
            const QRect contents = style->subElementRect(QStyle::SE_CheckBoxContents, &opt, check);
            // The contents may reach beyond the box; what counts is the box's own width.
            need(check->text(),
                 std::min(contents.right(), check->width() - 1) - contents.left() + 1, "text");
        } else if (auto *label = qobject_cast<QLabel *>(c)) {
            need(label->text(), label->contentsRect().width(), "text");
        } else if (auto *frame = qobject_cast<QGroupBox *>(c)) {
            QStyleOptionGroupBox opt;
            opt.initFrom(frame);
            opt.text = frame->title();
            opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            opt.lineWidth = 1;
            opt.textAlignment = frame->alignment();
            const QRect label =
                style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, frame);
            // The caption starts inside its 2 px padding and must end clear of the
            // frame's right border and its rounded corner.
            need(frame->title(), frame->width() - 4 - (label.left() + 2), "caption");
            // Nor may its ink (descenders too) reach into a control inside the frame, which
            // would cover it: the caption is drawn on its baseline in the middle of its rect.
            const int baseline = label.top() + (label.height() - fm.height()) / 2 + fm.ascent();
            const QRect ink =
                fm.tightBoundingRect(frame->title()).translated(label.left() + 2, baseline);
            for (QWidget *inside : frame->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                if (!inside->isVisibleTo(frame))
                    continue;
                if (inside->geometry().intersects(ink))
                    misfits.push_back(
                        {c->objectName(), frame->title(),
                         QStringLiteral(
                             "%1 caption \"%2\": its ink reaches down to %3 px, into %4 at %5 px")
                             .arg(c->objectName(), frame->title())
                             .arg(ink.bottom())
                             .arg(inside->objectName())
                             .arg(inside->y())
                             .toStdString(),
                         ink.bottom()});
            }
        } else if (auto *list = qobject_cast<QComboBox *>(c)) {
            QStyleOptionComboBox opt;
            opt.initFrom(list);
            opt.editable = list->isEditable();
            opt.frame = list->hasFrame();
            const int room =
                style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, list)
                    .width();
            for (int i = 0; i < list->count(); ++i)
                need(list->itemText(i), room, "entry");
            need(list->currentText(), room, "shown");
        } else if (auto *monitor = qobject_cast<QPlainTextEdit *>(c)) {
            const int margin = qCeil(monitor->document()->documentMargin());
            for (const QString &line : monitor->toPlainText().split(QLatin1Char('\n')))
                need(line, monitor->viewport()->width() - 2 * margin, "line");
        }
    }
    return misfits;
}
