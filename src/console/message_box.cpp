#include "console/message_box.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace
{
class QtMessageBox : public IMessageBox
{
public:
    void show(QWidget *parent, const QString &text, const QString &title, MsgIcon icon) override
    {
        QMessageBox box(parent);
        box.setWindowTitle(title.isEmpty() ? AppTitle() : title);
        box.setText(text);
        switch (icon) {
        case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
        case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
        case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
        case MsgIcon::Critical: box.setIcon(QMessageBox::Critical); break;
        }
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
    }
};

QString &lastError()
{
    static QString text;
    return text;
}
} // namespace

IMessageBox &qtMessageBox()
{
    static QtMessageBox box;
    return box;
}

QString AppTitle()
{
    // The product's name as the main window shows it (in the language chosen). Not the
    // application's display name: Qt would append that to the caption of every window whose
    // title differs from it.
    return QCoreApplication::translate("frmMain", "TQ08-R 调试软件");
}

QString LastErrorText()
{
    return lastError();
}

void SetLastErrorText(const QString &text)
{
    lastError() = text;
}
