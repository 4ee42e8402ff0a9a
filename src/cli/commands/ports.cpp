// tq08r ports: the port numbers that open, each with its device.
#include "cli/commands/commands.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

#include "cli/session.h"
#include "ports/ports.h"

namespace tq08cli
{

int Ports(Session &s, const QStringList &)
{
    QTextStream &out = s.Out();
    QJsonArray ports;
    QList<QPair<QString, QString>> rows;
    // Taken once, so that the JSON, the rows and the test for an empty list all speak of the same
    // ports.
    const std::vector<PortSpec> listed = s.ListedPortSpecs();
    for (const PortSpec &p : listed) {
        ports.append(QJsonObject{{QStringLiteral("port"), p.name},
                                 {QStringLiteral("number"), p.number},
                                 {QStringLiteral("device"), p.device}});
        // The text rows leave out the number; only the JSON carries it.
        rows.append({p.name, p.device});
    }
    // Without the serial library only mapped network ports can be listed.
    if (!s.SerialMissing().isEmpty())
        s.Err() << "tq08r: serial ports are not available: "
                << (RanOutOfDescriptors(s.SerialMissing()) ? OutOfDescriptorsText
                                                           : s.SerialMissing())
                << Qt::endl;
    // With --json an empty list goes on to Print, so that a script still gets a document with an
    // empty "ports" array. No port at all is a success too, even when the serial library is
    // missing.
    if (!s.Options().json && listed.empty()) {
        out << "no port opens (map a device in [Ports] of the settings file, see tq08r help "
               "ports)\n";
        out.flush();
        return ExitOk;
    }
    s.Print(QJsonObject{{QStringLiteral("ports"), ports}}, rows);
    return ExitOk;
}

} // namespace tq08cli
