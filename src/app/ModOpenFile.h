#pragma once

#include <functional>

#include <QString>
#include <QVariant>

namespace ModOpenFile
{

// The Windows shell's show command that shows a window without activating it
// (SW_SHOWNOACTIVATE), so the opened browser does not take the focus.
inline constexpr int ShowNoActivate = 4;

// Hands a file or web address to the desktop to be opened with the user's
// default handler. Windows: the shell's default action (ShellExecuteA, no
// owner window, no verb, no parameters) in `directory`, shown with
// `showCommand`; both texts go over in the system's 8-bit code page.
// Elsewhere: the desktop's own opener through Qt's desktop services, which
// start the handler without handing it the focus; `showCommand` has no
// counterpart there, and `directory` only resolves a relative file name.
// The outcome is not reported: the result is always empty.
QVariant ShellOpen(const QString &file, const QString &directory, int showCommand);

} // namespace ModOpenFile

// The shape of ShellOpen, so windows can be handed another opener (tests).
using ShellOpener = std::function<QVariant(const QString &, const QString &, int)>;
