#pragma once

// A kernel device tree (sysfs) of a test's own, in a temporary folder: a
// terminal name mapped to a USB chip (vendor and product id, maker, model,
// driver) and, for an FTDI chip, its latency timer file; or to a serial port
// on no USB bus. Made of folders, files and symbolic links as the kernel's.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

class FakeSysfs
{
public:
    bool ok() const { return dir_.isValid(); }
    QString root() const { return dir_.path(); }

    // The terminal `name` ("ttyUSB0", "pts!3") on a USB chip: its usb-serial
    // port folder "port" under interface 1-1:1.0 of device 1-1, bound to
    // `driver`; with `latencyMs` a latency_timer file in that folder (and,
    // with `busLink`, the bus/usb-serial/devices entry for it under `name`).
    // The latency timer file's path.
    QString addUsb(const QString &name, const QString &vendor, const QString &product,
                   const QString &driver, const QString &model, int latencyMs = -1,
                   bool busLink = false)
    {
        const QString usb = root() + QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb1/1-1");
        const QString port = usb + QStringLiteral("/1-1:1.0/ttyUSB0");
        QDir().mkpath(port);
        write(usb + QStringLiteral("/idVendor"), vendor);
        write(usb + QStringLiteral("/idProduct"), product);
        write(usb + QStringLiteral("/manufacturer"), QStringLiteral("Maker"));
        write(usb + QStringLiteral("/product"), model);
        const QString drivers = root() + QStringLiteral("/bus/usb-serial/drivers/") + driver;
        QDir().mkpath(drivers);
        QFile::link(drivers, port + QStringLiteral("/driver"));
        QString latency;
        if (latencyMs >= 0) {
            latency = port + QStringLiteral("/latency_timer");
            write(latency, QString::number(latencyMs));
        }
        if (busLink) {
            QDir().mkpath(root() + QStringLiteral("/bus/usb-serial/devices"));
            QFile::link(port, root() + QStringLiteral("/bus/usb-serial/devices/") + name);
        }
        linkTty(name, port);
        return latency;
    }

    // The terminal `name` on a serial port of `driver` on no USB bus.
    void addPlain(const QString &name, const QString &driver)
    {
        const QString port = root() + QStringLiteral("/devices/platform/serial8250");
        QDir().mkpath(port);
        const QString drivers = root() + QStringLiteral("/bus/platform/drivers/") + driver;
        QDir().mkpath(drivers);
        QFile::link(drivers, port + QStringLiteral("/driver"));
        linkTty(name, port);
    }

    static QString read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    }

private:
    void linkTty(const QString &name, const QString &device)
    {
        const QString tty = root() + QStringLiteral("/class/tty/") + name;
        QDir().mkpath(tty);
        QFile::link(device, tty + QStringLiteral("/device"));
    }
    static void write(const QString &path, const QString &text)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(text.toUtf8() + '\n');
    }

    QTemporaryDir dir_;
};
