#pragma once

#include <QString>

class QWidget;

// Every message box of the program goes through this seam: the program shows
// real modal boxes, tests record what would be shown.
enum class MsgIcon { None, Information, Warning, Critical };

class IMessageBox
{
public:
    virtual ~IMessageBox() = default;
    // Modal, with an OK button; returns when the user has closed it.
    virtual void show(QWidget *parent, const QString &text, const QString &title, MsgIcon icon) = 0;
};

// Real QMessageBox.
IMessageBox &qtMessageBox();

// The application's title that boxes without a title of their own carry.
QString AppTitle();

// The description of the most recent run-time failure still recorded; empty
// in normal operation. Several boxes append it after their prompt.
QString LastErrorText();
void SetLastErrorText(const QString &text);
