#include "cli/command.h"

#include <optional>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include "cli/link_names.h"
#include "cli/values.h"
#include "codec/codec.h"
#include "module/module_words.h"
#include "module/replies.h"
#include "module/requests.h"
#include "module/word_settings.h"
#include "serial/port_library.h"
#include "serial/settings_store.h"

// Talking to the module and printing the results.
namespace tq08cli
{

ModuleWords::Words Command::Words()
{
    const auto settings = OpenAppSettings();
    QStringList problems;
    const ModuleWords::Words words = ModuleWords::Read(*settings, &problems);
    for (const QString &p : problems)
        err_ << "tq08r: " << p << Qt::endl;
    return words;
}

ByteArray Command::Frame(int station, const QString &pieces) const
{
    return tq08::RequestFrame(tq08::RequestText(station, pieces)).value_or(ByteArray{});
}

QString Command::SerialMissing() const
{
    const auto *ports = dynamic_cast<const PortLibrary *>(&lib_);
    return ports ? ports->SerialUnavailable() : QString();
}

void Command::UsePort(const PortSpec &port)
{
    if (link_)
        link_->Close();
    attached_.reset();
    port_ = port;
}

std::optional<Failure> Command::OpenPort(const LineSettings &line)
{
    if (!port_)
        return Failure{ExitUsage, QStringLiteral("no port given: add --port COM5, --port 5 or "
                                                 "--port /dev/ttyUSB0 (tq08r ports lists them)")};
    if (!link_) {
        link_ = std::make_unique<BlockingLink>(lib_, clock_, [this](const QString &record) {
            if (verbose_) {
                QString text = record;
                text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
                err_ << text << Qt::endl;
            }
        });
    }
    const auto network = NetworkAddressOf(*port_);
    if (network && verbose_ && !lineNoteGiven_ &&
        (parser_.isSet(QStringLiteral("baud")) || parser_.isSet(QStringLiteral("parity")) ||
         parser_.isSet(QStringLiteral("stop")))) {
        lineNoteGiven_ = true;
        err_ << "tq08r: --baud, --parity and --stop do not apply to the network port "
             << port_->name << ": the device server's own settings rule the line" << Qt::endl;
    }
    if (!attached_)
        attached_ = std::make_unique<AttachedPort>(lib_, *port_);
    if (OpenLink(link_->Async(), *attached_, line) == 0) {
        // A gateway answers once its own wait on the line is over.
        if (link_->Async().PortKind() == Link::Kind::ModbusTcp && !parser_.isSet(QStringLiteral("timeout")))
            timeoutMs_ = DefaultGatewayWaitMs;
        return std::nullopt;
    }
    if (network)
        return Failure{ExitPort, ConnectFailureText(lib_, attached_->Number(), *network)};
    if (!SerialMissing().isEmpty())
        return Failure{ExitPort,
                       QStringLiteral("serial ports are not available: %1").arg(SerialMissing())};
    const QString device = DeviceOf(*port_);
    return Failure{ExitPort,
                   QStringLiteral("port %1 (%2) does not open at %3: check the device and its "
                                  "permissions (dialout group), or see tq08r ports")
                       .arg(port_->name, device, LineText(line))};
}

Failure Command::ReplyFailure(const Exchange &ex, int station) const
{
    const QString where =
        QStringLiteral("station %1 at %2 on %3")
            .arg(station)
            .arg(LineText(link_ ? link_->Line() : line_), port_ ? port_->name : QString());
    const auto network = port_ ? NetworkAddressOf(*port_) : std::nullopt;
    if (network && ex.gateway == tq08link::GatewayPathUnavailable)
        return {ExitNoReply,
                QStringLiteral("the gateway %1 has no path to station %2 (exception 10, gateway "
                               "path unavailable): no module answered; check the gateway's "
                               "serial port and routing settings")
                    .arg(network->HostAndPort())
                    .arg(station)};
    if (network && ex.gateway == tq08link::GatewayTargetFailed)
        return {ExitNoReply,
                QStringLiteral("the gateway %1 says no module answered at station %2 (exception "
                               "11, gateway target device failed to respond) after %3 tries: "
                               "check the module's power and wiring, the gateway's line settings "
                               "and --station (tq08r scan finds the module)")
                    .arg(network->HostAndPort())
                    .arg(station)
                    .arg(ex.attempts)};
    if (network && ex.status == ReplyStatus::None)
        return {ExitNoReply,
                QStringLiteral("no reply from station %1 through %2 after %3 tries: check the "
                               "device server's line settings, the wiring, the module's power and "
                               "--station (tq08r scan finds the module)")
                    .arg(station)
                    .arg(network->HostAndPort())
                    .arg(ex.attempts)};
    if (network && ex.status == ReplyStatus::PortLost)
        return {ExitPort, QStringLiteral("the connection to %1 dropped: check the device server "
                                         "and the network, then run the command again")
                              .arg(network->HostAndPort())};
    switch (ex.status) {
    case ReplyStatus::None:
        return {ExitNoReply,
                QStringLiteral("no reply from %1 after %2 tries: check the wiring, the module's "
                               "power, --baud/--parity/--stop and --station (tq08r scan finds "
                               "the module)")
                    .arg(where)
                    .arg(ex.attempts)};
    case ReplyStatus::PortLost:
        return {ExitPort, QStringLiteral("the port %1 went away: check the cable or adapter")
                              .arg(port_ ? port_->name : QString())};
    case ReplyStatus::Exception: {
        const uint8_t code = tq08::ExceptionCode(ex.reply).value_or(0);
        return {ExitBadReply,
                QStringLiteral("the module refused the request with exception %1 (%2): check "
                               "the value and that this is a TQ08-R module")
                    .arg(code)
                    .arg(tq08::ExceptionText(code))};
    }
    case ReplyStatus::Damaged:
    case ReplyStatus::Complete: break;
    }
    return {ExitBadReply, QStringLiteral("a damaged reply from %1 (%2): check the wiring, "
                                         "--baud/--parity/--stop, and that one module answers")
                              .arg(where, GetHEXString(ex.reply))};
}

std::optional<Failure> Command::Read(int station, uint16_t reg, uint16_t count, ByteArray &reply)
{
    const ByteArray request = Frame(station, tq08::ReadPieces(reg, count));
    Exchange ex = link_->Ask(request, timeoutMs_, retries_);
    if (ex.status == ReplyStatus::Complete && !tq08link::ReplyFits(ex.reply, request))
        ex.status = ReplyStatus::Damaged;
    if (ex.status != ReplyStatus::Complete)
        return ReplyFailure(ex, station);
    reply = ex.reply;
    return std::nullopt;
}

std::optional<Failure> Command::Write(int station, const QString &pieces, ByteArray &reply)
{
    const ByteArray request = Frame(station, pieces);
    Exchange ex = link_->Ask(request, timeoutMs_, retries_);
    // A write's answer repeats the request's function, register and value.
    if (ex.status == ReplyStatus::Complete && !tq08link::ReplyFits(ex.reply, request))
        ex.status = ReplyStatus::Damaged;
    if (ex.status != ReplyStatus::Complete)
        return ReplyFailure(ex, station);
    reply = ex.reply;
    return std::nullopt;
}

void Command::Print(const QJsonObject &json, const QList<QPair<QString, QString>> &rows)
{
    if (json_) {
        out_ << QJsonDocument(json).toJson(QJsonDocument::Compact) << '\n';
        out_.flush();
        return;
    }
    qsizetype width = 0;
    for (const auto &row : rows)
        width = std::max(width, row.first.size());
    for (const auto &row : rows)
        out_ << row.first.leftJustified(width + 2) << row.second << '\n';
    out_.flush();
}

void Command::PrintTable(const QJsonObject &json, const QStringList &header,
                         const QList<QStringList> &rows)
{
    if (json_) {
        out_ << QJsonDocument(json).toJson(QJsonDocument::Compact) << '\n';
        out_.flush();
        return;
    }
    std::vector<qsizetype> widths(header.size(), 0);
    for (int i = 0; i < header.size(); ++i)
        widths[i] = header[i].size();
    for (const QStringList &row : rows)
        for (int i = 0; i < row.size() && i < header.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    auto line = [&](const QStringList &cells) {
        QString text;
        for (int i = 0; i < cells.size(); ++i)
            text += i + 1 < cells.size() ? cells[i].leftJustified(widths[i] + 2) : cells[i];
        out_ << text << '\n';
    };
    line(header);
    for (const QStringList &row : rows)
        line(row);
    out_.flush();
}

} // namespace tq08cli
