/*
 * Opens a file or address through one of two platform branches picked at compile time, both ending
 * in the same empty result.
 */
#include "app/ModOpenFile.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <shellapi.h>
#else
#include <QDesktopServices>
#include <QUrl>
#endif

namespace ModOpenFile
{

QVariant ShellOpen(const QString &file, const QString &directory, int showCommand)
{
#ifdef Q_OS_WIN
    // Named locals keep the bytes alive while the shell call reads their raw pointers.
    const QByteArray fileAnsi = file.toLocal8Bit();
    const QByteArray directoryAnsi = directory.toLocal8Bit();
    // The shell's answer is of no interest: a failure is not reported.
    (void)ShellExecuteA(nullptr, nullptr, fileAnsi.constData(), nullptr, directoryAnsi.constData(),
                        showCommand);
#else
    (void)showCommand;
    // A relative text without a scheme becomes a file path under `directory`, even if no such file
    // exists.
    if (!file.isEmpty()) {
        const QUrl url = QUrl::fromUserInput(file, directory, QUrl::AssumeLocalFile);
        if (url.isValid())
            (void)QDesktopServices::openUrl(url);
    }
#endif
    return QVariant();
}

} // namespace ModOpenFile
