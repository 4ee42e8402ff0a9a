/*
 * Wraps the few system calls that Qt does not cover, with a Windows and a Unix branch inside each
 * function. Most of them are independent checks on a stream, a file or a pair of paths. Module
 * loading takes a path, looks up one function in it and hands back its address; on Unix a failed
 * load also goes through the descriptor check, so that a shortage can be told from a missing or
 * unfit module.
 */
#include "serial/process_platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>

#include <string>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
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
    // EINVAL is how fsync answers for a descriptor that cannot be synchronized, such as a pipe, so
    // it is no failure here.
    return ::fsync(fd) == 0 || errno == EINVAL;
#endif
}

bool SameFile(const QString &a, const QString &b)
{
#ifdef Q_OS_WIN
    const QString ca = QFileInfo(a).canonicalFilePath();
    const QString cb = QFileInfo(b).canonicalFilePath();
    // A missing path has an empty canonical form; without the first test two missing files would
    // compare as equal.
    return !ca.isEmpty() && ca.compare(cb, Qt::CaseInsensitive) == 0;
#else
    // stat follows symbolic links: a link names the file it points to.
    struct stat sa {};
    struct stat sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 ||
        ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

bool FailedForWantOfDescriptors(int error)
{
#ifdef Q_OS_WIN
    return error == EMFILE || error == ENFILE;
#else
    if (error == EMFILE || error == ENFILE)
        return true;
    // The number alone does not settle it, so one open is tried. Success shows a descriptor is
    // free, and it is given back at once; otherwise errno tells a shortage from another failure.
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EMFILE || errno == ENFILE;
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

void *LoadModuleFunction(const QString &path, const char *function, QString &why,
                         bool *outOfDescriptors)
{
    if (outOfDescriptors)
        *outOfDescriptors = false;
#ifdef Q_OS_WIN
    const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
    // With this flag the DLLs the module itself needs are looked for first in the module's folder,
    // not the program's.
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        why = QStringLiteral("%1: error %2").arg(QDir::toNativeSeparators(path)).arg(GetLastError());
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
        // dlopen keeps no error number of its own.
        if (outOfDescriptors)
            *outOfDescriptors = FailedForWantOfDescriptors(0);
        // Read after the descriptor check, which makes no dl call and so leaves the message of the
        // failed dlopen in place.
        const char *e = ::dlerror();
        why = e ? QString::fromLocal8Bit(e) : path;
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
