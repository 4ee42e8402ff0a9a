#pragma once

#include <optional>

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

#include "book/book.h"

// What the book's commands share: the book of --book (or the settings
// file's [Book] Path, or tq08r-book.sqlite) opened, the options, and the
// sub-commands, one file each (book_<name>.cpp).
namespace tq08cli
{

class Session;

// The options of the book commands, and of the commands that record into
// the book: --book and --by.
QList<QCommandLineOption> BookOptions();
QList<QCommandLineOption> BookRecordingOptions();

// Opens the book the session names; when it cannot be opened, the refusal
// (status 2, nothing done). `create`: a book that is not there yet is made.
std::optional<int> OpenSessionBook(Session &s, Book &book, bool create);

int BookStatus(Session &s, const QStringList &arguments);
int BookHistory(Session &s, const QStringList &arguments);
int BookExclude(Session &s, const QStringList &arguments);
int BookVerify(Session &s, const QStringList &arguments);
int BookExport(Session &s, const QStringList &arguments);
int BookImport(Session &s, const QStringList &arguments);
int BookMerge(Session &s, const QStringList &arguments);
int BookServe(Session &s, const QStringList &arguments);

} // namespace tq08cli
