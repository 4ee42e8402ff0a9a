#pragma once

#include <QString>
#include <vector>

#include "console/message_box.h"

// Records the boxes the program would show, without blocking.
class FakeMessageBox : public IMessageBox
{
public:
    struct Shown
    {
        QString text;
        QString title;
        MsgIcon icon;
    };
    void show(QWidget *, const QString &text, const QString &title, MsgIcon icon) override
    {
        shown.push_back({text, title, icon});
    }
    std::vector<Shown> shown;
};
