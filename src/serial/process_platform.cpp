#include "serial/process_platform.h"

#include "serial/network_ports.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>

#include <string>
#else
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace tq08platform
{

bool StandardErrorIsTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) == 1;
#endif
}

bool SyncToDisk(QFileDevice &file)
{
    const int fd = file.handle();
    if (fd < 0)
        return false;
#ifdef Q_OS_WIN
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return h != INVALID_HANDLE_VALUE && FlushFileBuffers(h) != 0;
#else
    return ::fsync(fd) == 0 || errno == EINVAL;
#endif
}

QString ModuleFileName(const char *name)
{
#ifdef Q_OS_WIN
    return QString::fromLatin1(name) + QStringLiteral(".dll");
#else
    return QString::fromLatin1(name) + QStringLiteral(".so");
#endif
}

void *LoadModuleFunction(const QString &path, const char *function, QString &why)
{
#ifdef Q_OS_WIN
    const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        const DWORD error = GetLastError();
        why = QStringLiteral("%1: error %2").arg(QDir::toNativeSeparators(path)).arg(error);
        if (error == ERROR_TOO_MANY_OPEN_FILES)
            why = QString::fromLatin1(OutOfDescriptors) + QStringLiteral(": ") + why;
        return nullptr;
    }
    if (auto *f = reinterpret_cast<void *>(GetProcAddress(module, function)))
        return f;
    why = QStringLiteral("%1 has no %2").arg(QDir::toNativeSeparators(path), QLatin1String(function));
    FreeLibrary(module);
    return nullptr;
#else
    void *module = ::dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) {
        const int error = errno;
        const char *e = ::dlerror();
        why = e ? QString::fromLocal8Bit(e) : path;
        // The loader's reason ends in the system's words for the error.
        const bool outOfDescriptors =
            error == EMFILE || error == ENFILE ||
            why.endsWith(QString::fromLocal8Bit(std::strerror(EMFILE))) ||
            why.endsWith(QString::fromLocal8Bit(std::strerror(ENFILE)));
        if (outOfDescriptors)
            why = QString::fromLatin1(OutOfDescriptors) + QStringLiteral(": ") + why;
        return nullptr;
    }
    if (void *f = ::dlsym(module, function))
        return f;
    why = QStringLiteral("%1 has no %2").arg(path, QLatin1String(function));
    ::dlclose(module);
    return nullptr;
#endif
}

} // namespace tq08platform
