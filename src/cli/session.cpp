/*
 * Carries what a command needs while it runs and gives it one way to report. Results go to the
 * output stream, as compact JSON or as aligned text depending on the options, while refusals,
 * failures and settings problems go to the error stream. Usage and Fail do not end the program:
 * they print a line and return a status, which the command has to pass on.
 */
#include "cli/session.h"

#include <algorithm>

#include <QJsonDocument>
#include <QTextStream>

#include "doctor/machine_facts.h"
#include "module/word_settings.h"
#include "serial/port_devices.h"
#include "serial/port_library.h"
#include "serial/serial_ports.h"
#include "serial/settings_store.h"

// A command's run: printing, failing, and what the settings file gives.
namespace tq08cli
{

Session::Session(PortLibrary &ports, QTextStream &out, QTextStream &err,
                 CommonOptions options, OwnOptions own)
    : Session(ports, out, err, std::move(options), std::move(own), RealMachine())
{
}

// The session keeps references to the library, the streams and the machine facts, so these must
// outlive it. The port is copied from the member options_, because the parameter has already been
// moved from; this relies on options_ being declared before port_.
Session::Session(PortLibrary &ports, QTextStream &out, QTextStream &err, CommonOptions options,
                 OwnOptions own, const MachineFacts &machine)
    : ports_(ports), machine_(machine), out_(out), err_(err), options_(std::move(options)),
      own_(std::move(own)), port_(options_.port)
{
}

Session::~Session() = default;

int Session::Usage(const QString &line)
{
    err_ << "tq08r: " << line << Qt::endl;
    return ExitUsage;
}

// Unlike Usage, this also remembers the line, so LastFailure can return it later.
int Session::Fail(const Failure &f)
{
    err_ << "tq08r: " << f.line << Qt::endl;
    lastFailure_ = f.line;
    return f.code;
}

// The file is opened again at each call, and its problems are printed without stopping the
// command.
ModuleWords::Words Session::Words()
{
    const auto settings = OpenAppSettings();
    QStringList problems;
    const ModuleWords::Words words = ModuleWords::Read(*settings, &problems);
    for (const QString &p : problems)
        err_ << "tq08r: " << p << Qt::endl;
    return words;
}

ReadPath Session::SettingsFileRead() const
{
    const QString path = OpenAppSettings()->fileName();
    return {QStringLiteral("the window's settings file \"%1\"").arg(path), path};
}

QString Session::SerialMissing() const
{
    return ports_.SerialUnavailable();
}

std::vector<PortSpec> Session::ListedPortSpecs()
{
    std::vector<PortSpec> ports;
    for (const int32_t number : ListedPorts(ports_))
        ports.push_back(PortSpec{number, PortDevice(number), QStringLiteral("COM%1").arg(number)});
    return ports;
}

void Session::Print(const QJsonObject &json, const QList<QPair<QString, QString>> &rows)
{
    if (options_.json) {
        out_ << QJsonDocument(json).toJson(QJsonDocument::Compact) << '\n';
        out_.flush();
        return;
    }
    // The longest name sets the column: with "baud" and "station" it is 7, so values begin after 9
    // characters.
    qsizetype width = 0;
    for (const auto &row : rows)
        width = std::max(width, row.first.size());
    for (const auto &row : rows)
        out_ << row.first.leftJustified(width + 2) << row.second << '\n';
    out_.flush();
}

void Session::PrintTable(const QJsonObject &json, const QStringList &header,
                         const QList<QStringList> &rows)
{
    if (options_.json) {
        out_ << QJsonDocument(json).toJson(QJsonDocument::Compact) << '\n';
        out_.flush();
        return;
    }
    std::vector<qsizetype> widths(header.size(), 0);
    for (int i = 0; i < header.size(); ++i)
        widths[i] = header[i].size();
    // A row may have fewer cells than the header; the missing ones do not affect the widths.
    for (const QStringList &row : rows)
        for (int i = 0; i < row.size() && i < header.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    auto line = [&](const QStringList &cells) {
        QString text;
        // The last cell is not padded, so lines carry no trailing blanks from alignment.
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
