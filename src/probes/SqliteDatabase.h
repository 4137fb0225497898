#pragma once

#include "platform/unix/FileStamp.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The files that make up a database's current contents: the database and its write-ahead log.
struct DatabaseStamp {
    FileStamp database;
    std::optional<FileStamp> writeAheadLog;

    bool operator==(const DatabaseStamp& other) const = default;
    bool changedRecently() const;
};

// One result row, copied out of the statement so the statement can be finalized at once.
class SqliteRow {
public:
    // UTF-8 text of the column; none for NULL or a column the row does not have.
    std::optional<QString> text(int column) const;
    // The same bytes as they are, without a conversion (valid as long as the row).
    std::optional<std::string_view> utf8(int column) const;
    // The column as a 64-bit integer; 0 for NULL or a column the row does not have.
    qint64 integer(int column) const;
    bool isNull(int column) const;

private:
    friend class SqliteDatabase;
    struct Column {
        bool null = true;
        qint64 integer = 0;
        QByteArray text;
    };
    std::vector<Column> m_columns;
};

// What one query gave: `completed` when the statement prepared and stepped without error
// (with or without a row), so the answer is the database's and not a lock's or a fault's.
struct SqliteQueryResult {
    bool completed = false;
    std::optional<SqliteRow> row;
};

// A read-only connection to an agent's SQLite database. Opened with SQLITE_OPEN_READONLY
// alone, no busy timeout: a locked or foreign database simply yields nothing. The connection
// is closed when the object goes away.
class SqliteDatabase {
public:
    // None when the database file is missing or cannot be opened. A database whose file, or
    // any of its companion files, is not a regular file is refused before SQLite sees it, so
    // opening can never wait on a FIFO.
    static std::optional<SqliteDatabase> open(const QString& path);

    // The stamp of a database that could be opened; none under the same conditions as open().
    static std::optional<DatabaseStamp> stamp(const QString& path);

    SqliteDatabase(SqliteDatabase&& other) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;
    ~SqliteDatabase();

    // Prepares `sql`, binds `parameter` (if any) to parameter 1 as a 64-bit integer, steps once
    // and returns the first row. The statement is finalized before returning.
    SqliteQueryResult queryRow(const char* sql, std::optional<qint64> parameter = std::nullopt) const;

    // Prepares `sql`, binds `parameters` to parameters 1, 2, … (a 64-bit integer or text), and
    // hands each result row to `use`, at most `maxRows` of them. True when the statement ran to
    // its end.
    using Parameter = std::variant<qint64, QString>;
    bool forEachRow(const char* sql, std::initializer_list<Parameter> parameters, qsizetype maxRows,
                    const std::function<void(const SqliteRow&)>& use) const;

private:
    static SqliteRow copyRow(sqlite3_stmt* statement);
    explicit SqliteDatabase(sqlite3* connection) : m_connection(connection) {}

    sqlite3* m_connection = nullptr;
};
