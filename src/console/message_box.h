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

// Real QMessageBox; a box given an empty title carries the application's title.
IMessageBox &qtMessageBox();

// The application's title that boxes without a title of their own carry: the product's
// name, "TQ08-R 调试软件" ("TQ08-R Console" in English), as the main window shows it. The
// settings keep their own name (the executable's, AppSettingsName).
QString AppTitle();

// The description of the most recent run-time failure still recorded; empty
// in normal operation. Several boxes append it after their prompt.
QString LastErrorText();
void SetLastErrorText(const QString &text);
