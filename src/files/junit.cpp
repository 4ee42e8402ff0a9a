/*
 * Builds a JUnit report as XML bytes in memory from a list of suites, each with its cases. The
 * suites are gone through twice: first to add up the totals, then to write, because the attributes
 * of the root element have to be out before its first child. The helpers recount from the cases on
 * each call, so no total is stored that could disagree with them.
 */
#include "files/junit.h"

#include <QXmlStreamWriter>

namespace tq08cli
{

namespace
{

// Three decimals and a point whatever the locale: 0.0004 becomes "0.000".
QString Seconds(double s)
{
    return QString::number(s, 'f', 3);
}

int Count(const JUnitSuite &suite, JUnitCase::Outcome outcome)
{
    int n = 0;
    for (const JUnitCase &c : suite.cases)
        n += c.outcome == outcome ? 1 : 0;
    return n;
}

// Sums the unrounded seconds, so a total can differ from the times shown: three cases of 0.0004 s
// each read 0.000 and together 0.001.
double Time(const JUnitSuite &suite)
{
    double t = 0;
    for (const JUnitCase &c : suite.cases)
        t += c.seconds;
    return t;
}

} // namespace

QByteArray JUnitXml(const QList<JUnitSuite> &suites)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    int tests = 0, failures = 0, errors = 0, skipped = 0;
    double time = 0;
    for (const JUnitSuite &s : suites) {
        // Passed cases have no count of their own: 5 tests with 1 failed, 1 in error and 1 skipped
        // leave 2.
        tests += int(s.cases.size());
        failures += Count(s, JUnitCase::Outcome::Failed);
        errors += Count(s, JUnitCase::Outcome::Error);
        skipped += Count(s, JUnitCase::Outcome::Skipped);
        time += Time(s);
    }
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("tests"), QString::number(tests));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    xml.writeAttribute(QStringLiteral("time"), Seconds(time));
    for (int i = 0; i < suites.size(); ++i) {
        const JUnitSuite &s = suites[i];
        xml.writeStartElement(QStringLiteral("testsuite"));
        xml.writeAttribute(QStringLiteral("name"), s.name);
        // The suite's place in the list, from 0, so it changes when the suites are reordered.
        xml.writeAttribute(QStringLiteral("id"), QString::number(i));
        xml.writeAttribute(QStringLiteral("tests"), QString::number(s.cases.size()));
        xml.writeAttribute(QStringLiteral("failures"),
                           QString::number(Count(s, JUnitCase::Outcome::Failed)));
        xml.writeAttribute(QStringLiteral("errors"),
                           QString::number(Count(s, JUnitCase::Outcome::Error)));
        xml.writeAttribute(QStringLiteral("skipped"),
                           QString::number(Count(s, JUnitCase::Outcome::Skipped)));
        xml.writeAttribute(QStringLiteral("time"), Seconds(Time(s)));
        if (s.timestamp.isValid())
            // As Ant writes it, without a zone: here in UTC.
            xml.writeAttribute(QStringLiteral("timestamp"),
                               s.timestamp.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
        if (!s.hostname.isEmpty())
            xml.writeAttribute(QStringLiteral("hostname"), s.hostname);
        if (!s.properties.isEmpty()) {
            xml.writeStartElement(QStringLiteral("properties"));
            for (const auto &[name, value] : s.properties) {
                // An empty element takes the attributes written after it and needs no
                // writeEndElement of its own.
                xml.writeEmptyElement(QStringLiteral("property"));
                xml.writeAttribute(QStringLiteral("name"), name);
                xml.writeAttribute(QStringLiteral("value"), value);
            }
            xml.writeEndElement();
        }
        for (const JUnitCase &c : s.cases) {
            xml.writeStartElement(QStringLiteral("testcase"));
            xml.writeAttribute(QStringLiteral("name"), c.name);
            xml.writeAttribute(QStringLiteral("classname"), c.className);
            xml.writeAttribute(QStringLiteral("time"), Seconds(c.seconds));
            // Stays null for a passed case, which then gets no child for its outcome.
            const char *element = nullptr;
            switch (c.outcome) {
            case JUnitCase::Outcome::Passed: break;
            case JUnitCase::Outcome::Failed: element = "failure"; break;
            case JUnitCase::Outcome::Error: element = "error"; break;
            case JUnitCase::Outcome::Skipped: element = "skipped"; break;
            }
            if (element) {
                xml.writeStartElement(QLatin1String(element));
                if (!c.message.isEmpty())
                    xml.writeAttribute(QStringLiteral("message"), c.message);
                // A skipped case keeps its message but drops its type.
                if (!c.type.isEmpty() && c.outcome != JUnitCase::Outcome::Skipped)
                    xml.writeAttribute(QStringLiteral("type"), c.type);
                // The writer escapes markup characters, so the text goes in as it is.
                if (!c.text.isEmpty())
                    xml.writeCharacters(c.text);
                xml.writeEndElement();
            }
            // Written whatever the outcome, passed too, and beside the outcome's element, which is
            // closed by now.
            if (!c.systemOut.isEmpty())
                xml.writeTextElement(QStringLiteral("system-out"), c.systemOut);
            // Ends testcase. The optional elements above have closed themselves; one left open
            // there would be ended here in its place, and what follows would be nested wrongly.
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

} // namespace tq08cli
