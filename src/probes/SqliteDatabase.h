#pragma once

#include "platform/unix/FileStamp.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// What one query of an agent's database may cost. The database is not ours: a view that never
// ends must not stall the refresh, and a value of a hundred megabytes must not be copied.
struct SqliteLimits {
    // Time SQLite may take to prepare a query and find its first row, and then each further
    // row; past it the query is interrupted and yields nothing.
    std::chrono::milliseconds queryBudget{50};
    // Bytes in one text or blob value, and in one row (SQLITE_LIMIT_LENGTH); a query meeting a
    // longer one yields nothing.
    int maxValueLength = 1024 * 1024;
};

// A read-only connection to an agent's SQLite database. Opened with SQLITE_OPEN_READONLY
// alone, no busy timeout: a locked or foreign database simply yields nothing. Every query is
// bounded by the limits given at opening. Each query text is prepared once per connection, so
// a connection kept open across refreshes costs no parsing; the statements and the connection
// are released when the object goes away.
class SqliteDatabase {
public:
    // None when the database file is missing or cannot be opened. A database whose file, or
    // any of its companion files, is not a regular file is refused before SQLite sees it, so
    // opening can never wait on a FIFO.
    static std::optional<SqliteDatabase> open(const QString& path, SqliteLimits limits = {});

    // The stamp of a database that could be opened; none under the same conditions as open().
    static std::optional<DatabaseStamp> stamp(const QString& path);

    SqliteDatabase(SqliteDatabase&& other) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;
    ~SqliteDatabase();

    // Prepares `sql`, binds `parameter` (if any) to parameter 1 as a 64-bit integer, steps once
    // and returns the first row. The statement is reset before returning. A query that
    // runs out of its budget, or meets a value over the length limit, is not completed.
    SqliteQueryResult queryRow(const char* sql, std::optional<qint64> parameter = std::nullopt) const;

    // Prepares `sql`, binds `parameters` to parameters 1, 2, … (a 64-bit integer or text), and
    // hands each result row to `use`, at most `maxRows` of them. True when the statement ran to
    // its end; false also when finding a row ran out of the budget or met an over-long value.
    using Parameter = std::variant<qint64, QString>;
    bool forEachRow(const char* sql, std::initializer_list<Parameter> parameters, qsizetype maxRows,
                    const std::function<void(const SqliteRow&)>& use) const;

private:
    // A prepared statement for one query: a kept one is reset when the query ends, however it
    // ends; one not kept (past the bound of kept statements) is finalized.
    class Statement {
    public:
        Statement(sqlite3_stmt* statement, bool kept) : m_statement(statement), m_kept(kept) {}
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;
        ~Statement();
        sqlite3_stmt* get() const { return m_statement; }

    private:
        sqlite3_stmt* m_statement;
        bool m_kept;
    };

    static SqliteRow copyRow(sqlite3_stmt* statement);
    // The statement of `sql`, prepared now or kept from an earlier query; holds null when it
    // does not prepare (a failure is not kept: the schema may change).
    Statement statement(const char* sql) const;
    // Finalizes the kept statements, then closes the connection (it would not close with
    // statements left).
    void release();
    // Gives the query the budget from now on.
    void startBudget() const;

    // Where the progress handler looks for the running query's deadline; on the heap, so it
    // stays put when the object is moved.
    struct QueryClock {
        std::chrono::milliseconds budget;
        std::chrono::steady_clock::time_point deadline;
    };

    SqliteDatabase(sqlite3* connection, std::unique_ptr<QueryClock> clock);

    sqlite3* m_connection = nullptr;
    std::unique_ptr<QueryClock> m_clock;
    // Prepared statements by their SQL text (a few per reader).
    mutable std::unordered_map<std::string, sqlite3_stmt*> m_statements;
};
