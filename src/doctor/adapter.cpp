/*
 * Finds the USB chip behind a serial device by following links and reading small files in the
 * sysfs tree, and sets its latency timer there on request. ReadAdapter turns the device into the
 * tree's name for it, resolves its device folder and climbs from there to the folder that carries
 * the USB ids. The file in which it found the timer travels in AdapterFacts to SetLatencyTimer, so
 * the write goes to the same file. Whatever cannot be read stays empty or unset.
 */
#include "doctor/adapter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "doctor/machine_facts.h"
#include "serial/posix_tty.h"

namespace tq08cli
{

const MachineFacts &RealMachine()
{
    static const MachineFacts real;
    return real;
}

namespace
{
// The first line of a small file of the tree, trimmed; empty when it cannot
// be read.
QString Attribute(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readLine(256)).trimmed();
}

// The folder a link of the tree points to; empty when there is none.
QString Target(const QString &link)
{
    return QFileInfo(link).canonicalFilePath();
}

// Keeps "unreadable" apart from a real 0: the empty text of a failed read gives nullopt.
std::optional<int> Number(const QString &text)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}
} // namespace

QString TreeName(const QString &resolvedDevice)
{
    QString name = resolvedDevice;
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    else
        name = QFileInfo(name).fileName();
    // A folder name cannot hold a slash, so the tree writes "!" for it.
    name.replace(QLatin1Char('/'), QLatin1Char('!'));
    return name;
}

AdapterFacts ReadAdapter(const QString &sysfsRoot, const QString &device)
{
    AdapterFacts a;
    const PosixTty::DeviceInfo info = PosixTty::InspectDevice(device);
    a.device = info.resolvedPath.isEmpty() ? device : info.resolvedPath;
    a.name = TreeName(a.device);
    // Resolved like the device folder below, so that the climb can compare the two paths as plain
    // text.
    const QString root = Target(sysfsRoot);
    const QString tty = sysfsRoot + QStringLiteral("/class/tty/") + a.name;
    const QString dev = root.isEmpty() ? QString() : Target(tty + QStringLiteral("/device"));
    if (dev.isEmpty()) {
        if (info.kind == PosixTty::DeviceKind::PseudoTerminal)
            a.kind = AdapterFacts::Kind::PseudoTerminal;
        return a;
    }
    a.driver = QFileInfo(Target(dev + QStringLiteral("/driver"))).fileName();
    a.kind = AdapterFacts::Kind::NotUsb;
    // The USB device is the first folder on the way up that has ids.
    for (QString at = dev; at.size() > root.size() && at.startsWith(root);
         at = QFileInfo(at).path()) {
        // The terminal's own folder usually lies below the one with the ids, so the climb
        // continues. It ends before the root itself, and the kind then stays NotUsb.
        if (!QFileInfo::exists(at + QStringLiteral("/idVendor")))
            continue;
        a.kind = AdapterFacts::Kind::Usb;
        a.vendorId = Attribute(at + QStringLiteral("/idVendor"));
        a.productId = Attribute(at + QStringLiteral("/idProduct"));
        a.manufacturer = Attribute(at + QStringLiteral("/manufacturer"));
        a.product = Attribute(at + QStringLiteral("/product"));
        a.serial = Attribute(at + QStringLiteral("/serial"));
        break;
    }
    if (a.kind != AdapterFacts::Kind::Usb || !a.Ftdi())
        return a;
    for (const QString &file : {sysfsRoot + QStringLiteral("/bus/usb-serial/devices/") + a.name +
                                    QStringLiteral("/latency_timer"),
                                dev + QStringLiteral("/latency_timer")}) {
        if (const auto ms = Number(Attribute(file))) {
            a.latencyMs = ms;
            a.latencyFile = file;
            break;
        }
    }
    return a;
}

LatencyFix SetLatencyTimer(const AdapterFacts &adapter)
{
    LatencyFix fix;
    if (adapter.latencyFile.isEmpty()) {
        fix.why = QStringLiteral("no latency timer to set");
        return fix;
    }
    QFile f(adapter.latencyFile);
    // QFile buffers the write, so a refusal by the kernel may show only at the flush.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(QByteArray::number(WantedLatencyMs) + '\n') < 0 || !f.flush()) {
        fix.why = f.errorString().toLower();
        return fix;
    }
    f.close();
    fix.now = Number(Attribute(adapter.latencyFile));
    // An empty read-back equals no number, so it counts as not done.
    fix.done = fix.now == WantedLatencyMs;
    if (!fix.done)
        fix.why = QStringLiteral("it reads %1 after the write")
                      .arg(fix.now ? QString::number(*fix.now) : QStringLiteral("nothing"));
    return fix;
}

} // namespace tq08cli
