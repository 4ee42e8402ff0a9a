#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

// JUnit XML, as CI servers and test managers read test results: test suites
// of test cases, each passed, failed, in error or skipped, with the time it
// took. Written by Qt's XML stream writer; the file goes to the disk whole
// (WriteWholeFile).
namespace tq08cli
{

struct JUnitCase {
    enum class Outcome { Passed, Failed, Error, Skipped };
    QString name;
    QString className;
    double seconds = 0;
    Outcome outcome = Outcome::Passed;
    QString type;      // of a failure or an error ("fail", "lost", ...)
    QString message;   // one line: a failure's, an error's, why it was skipped
    QString text;      // the failure's or error's details, several lines
    QString systemOut; // what the case printed
};

struct JUnitSuite {
    QString name;
    QDateTime timestamp; // when it began (written in UTC, without a zone, as Ant does)
    QString hostname;
    QList<QPair<QString, QString>> properties;
    QList<JUnitCase> cases;
};

// The suites as one <testsuites> document, in UTF-8, with their counts
// (tests, failures, errors, skipped) and times.
QByteArray JUnitXml(const QList<JUnitSuite> &suites);

} // namespace tq08cli
