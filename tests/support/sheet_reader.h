#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QXmlStreamAttributes>

// A printed sheet of the command line (loopcheck's HTML page) read as XML:
// well formed, so a browser reads it as meant. Every element in document
// order, the table rows of points with their cells, and all the text.
struct Sheet {
    bool wellFormed = false;
    QString error; // the XML reader's, when it is not well formed

    struct Element {
        QString name;
        QString cls; // its class attribute
        QXmlStreamAttributes attributes;
        QString chart; // the class of the last svg opened before it
    };
    QList<Element> elements;

    // A table row whose class starts with "point" ("point", "point as-found"…).
    struct Row {
        QString cls;
        QStringList cells; // the text of each td
    };
    QList<Row> rows;

    QString text; // all text

    // The elements named `name`, in order.
    QList<Element> named(const QString &name) const;
};

Sheet ReadSheet(const QString &html);
