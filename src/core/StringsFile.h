// Reader for translation tables in the strings-file text format:
//
//     /* comment */
//     "Chế độ" = "Mode";
//     // comment
//     "%d file#one" = "%d file";
//
// Keys and values are quoted texts with the usual backslash escapes
// (\" \\ \n \t \r and \Uxxxx). A table that holds anything but text entries,
// or that cannot be parsed at all, is rejected as a whole.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

std::optional<QHash<QString, QString>> parseStringsFile(const QByteArray& utf8);
