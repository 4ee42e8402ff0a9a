/*
 * Goes through the page once, token by token, and collects elements, point rows and text on the
 * way. Whether a row is open decides if text also goes to a cell.
 */
#include "support/sheet_reader.h"

#include <QXmlStreamReader>

QList<Sheet::Element> Sheet::named(const QString &name) const
{
    QList<Element> list;
    for (const Element &e : elements)
        if (e.name == name)
            list << e;
    return list;
}

Sheet ReadSheet(const QString &html)
{
    Sheet s;
    QXmlStreamReader xml(html);
    QString chart;
    // Points into the last entry of s.rows and is set anew after each append, which may move the
    // entries.
    QStringList *row = nullptr;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString name = xml.name().toString();
            const QString cls = xml.attributes().value(QLatin1String("class")).toString();
            if (name == QLatin1String("svg"))
                chart = cls;
            s.elements.append({name, cls, xml.attributes(), chart});
            if (name == QLatin1String("tr") && cls.startsWith(QLatin1String("point"))) {
                s.rows.append({cls, QStringList()});
                row = &s.rows.last().cells;
            }
            if (name == QLatin1String("td") && row)
                row->append(QString());
        } else if (xml.isEndElement() && xml.name() == QLatin1String("tr")) {
            row = nullptr;
        } else if (xml.isCharacters()) {
            s.text += xml.text();
            // The text of one cell can come in several pieces, so it is added to the last cell.
            if (row && !row->isEmpty())
                row->last() += xml.text();
        }
    }
    // A parse error also ends the loop; what was read before it stays in the sheet.
    s.wellFormed = !xml.hasError();
    s.error = xml.errorString();
    return s;
}
