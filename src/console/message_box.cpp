#include "console/message_box.h"

#include <QMessageBox>

#include "serial/settings_store.h"

namespace {
class QtMessageBox : public IMessageBox
{
public:
    void show(QWidget *parent, const QString &text, const QString &title, MsgIcon icon) override
    {
        QMessageBox box(parent);
        box.setWindowTitle(title);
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

QString AppTitle() { return AppSettingsName(); }

QString LastErrorText() { return lastError(); }

void SetLastErrorText(const QString &text) { lastError() = text; }
