#include "probes/SqliteDatabase.h"

#include <QFile>

#include <sqlite3.h>

#include <memory>
#include <utility>

namespace {

// Beyond this many distinct query texts on one connection, further ones are prepared for each
// query and finalized after it, rather than kept without bound.
constexpr size_t maxKeptStatements = 32;

// Files SQLite may open next to the database; a non-regular one (a FIFO, say) would make the
// open itself wait.
bool companionFilesAreSafe(const QString& path) {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::optional<FileStamp> companion = FileStamp::of(path + QLatin1String(suffix));
        if (companion && !companion->regular)
            return false;
    }
    return true;
}

// SQLite calls this every so many virtual machine steps; a non-zero answer interrupts the query.
int pastDeadline(void* clock) {
    return std::chrono::steady_clock::now() >
                   *static_cast<const std::chrono::steady_clock::time_point*>(clock)
               ? 1
               : 0;
}

// Steps between two looks at the clock: often enough to stop within a millisecond or so.
constexpr int progressSteps = 1000;

} // namespace

bool DatabaseStamp::changedRecently() const {
    return database.changedRecently() || (writeAheadLog && writeAheadLog->changedRecently());
}

std::optional<QString> SqliteRow::text(int column) const {
    if (column < 0 || static_cast<size_t>(column) >= m_columns.size() || m_columns[column].null)
        return std::nullopt;
    return QString::fromUtf8(m_columns[column].text);
}

std::optional<std::string_view> SqliteRow::utf8(int column) const {
    if (column < 0 || static_cast<size_t>(column) >= m_columns.size() || m_columns[column].null)
        return std::nullopt;
    const QByteArray& text = m_columns[column].text;
    return std::string_view(text.constData(), static_cast<size_t>(text.size()));
}

qint64 SqliteRow::integer(int column) const {
    if (column < 0 || static_cast<size_t>(column) >= m_columns.size())
        return 0;
    return m_columns[column].integer;
}

bool SqliteRow::isNull(int column) const {
    return column < 0 || static_cast<size_t>(column) >= m_columns.size() || m_columns[column].null;
}

std::optional<SqliteDatabase> SqliteDatabase::open(const QString& path, SqliteLimits limits) {
    if (!stamp(path))
        return std::nullopt;
    sqlite3* connection = nullptr;
    const int status =
        sqlite3_open_v2(QFile::encodeName(path).constData(), &connection, SQLITE_OPEN_READONLY, nullptr);
    if (status != SQLITE_OK) {
        // SQLite may hand out a connection even when opening fails; it still has to be freed.
        sqlite3_close(connection);
        return std::nullopt;
    }
    sqlite3_limit(connection, SQLITE_LIMIT_LENGTH, limits.maxValueLength);
    auto clock = std::make_unique<QueryClock>(QueryClock{limits.queryBudget, {}});
    sqlite3_progress_handler(connection, progressSteps, pastDeadline, &clock->deadline);
    return SqliteDatabase(connection, std::move(clock));
}

SqliteDatabase::SqliteDatabase(sqlite3* connection, std::unique_ptr<QueryClock> clock)
    : m_connection(connection), m_clock(std::move(clock)) {}

std::optional<DatabaseStamp> SqliteDatabase::stamp(const QString& path) {
    const std::optional<FileStamp> database = FileStamp::of(path);
    if (!database || !database->regular || !companionFilesAreSafe(path))
        return std::nullopt;
    return DatabaseStamp{*database, FileStamp::of(path + QLatin1String("-wal"))};
}

SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr)), m_clock(std::move(other.m_clock)),
      m_statements(std::exchange(other.m_statements, {})) {}

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept {
    if (this != &other) {
        release();
        m_connection = std::exchange(other.m_connection, nullptr);
        m_clock = std::move(other.m_clock);
        m_statements = std::exchange(other.m_statements, {});
    }
    return *this;
}

SqliteDatabase::~SqliteDatabase() {
    release();
}

void SqliteDatabase::release() {
    // A connection with statements left unfinalized would not close.
    for (const auto& [sql, statement] : m_statements)
        sqlite3_finalize(statement);
    m_statements.clear();
    sqlite3_close(m_connection);
    m_connection = nullptr;
}

SqliteDatabase::Statement::~Statement() {
    if (!m_statement)
        return;
    if (m_kept) {
        // Ready for the next query, without the text bound to it.
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    } else {
        sqlite3_finalize(m_statement);
    }
}

SqliteDatabase::Statement SqliteDatabase::statement(const char* sql) const {
    const auto kept = m_statements.find(sql);
    if (kept != m_statements.end())
        return Statement(kept->second, true);
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v3(m_connection, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(prepared);
        return Statement(nullptr, false);
    }
    // Null for a text of nothing but white space or comments.
    if (!prepared || m_statements.size() >= maxKeptStatements)
        return Statement(prepared, false);
    m_statements.emplace(sql, prepared);
    return Statement(prepared, true);
}

void SqliteDatabase::startBudget() const {
    m_clock->deadline = std::chrono::steady_clock::now() + m_clock->budget;
}

SqliteQueryResult SqliteDatabase::queryRow(const char* sql, std::optional<qint64> parameter) const {
    startBudget();
    const Statement statement = this->statement(sql);
    if (!statement.get())
        return {};
    if (parameter && sqlite3_bind_int64(statement.get(), 1, *parameter) != SQLITE_OK)
        return {};
    const int stepStatus = sqlite3_step(statement.get());
    if (stepStatus == SQLITE_DONE)
        return {true, std::nullopt};
    if (stepStatus != SQLITE_ROW)
        return {};

    return {true, copyRow(statement.get())};
}

bool SqliteDatabase::forEachRow(const char* sql, std::initializer_list<Parameter> parameters,
                                qsizetype maxRows, const std::function<void(const SqliteRow&)>& use) const {
    startBudget();
    const Statement statement = this->statement(sql);
    if (!statement.get())
        return false;
    int index = 0;
    for (const Parameter& parameter : parameters) {
        ++index;
        int bindStatus = SQLITE_OK;
        if (const qint64* number = std::get_if<qint64>(&parameter)) {
            bindStatus = sqlite3_bind_int64(statement.get(), index, *number);
        } else {
            const QByteArray text = std::get<QString>(parameter).toUtf8();
            bindStatus = sqlite3_bind_text(statement.get(), index, text.constData(),
                                           static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
        if (bindStatus != SQLITE_OK)
            return false;
    }
    for (qsizetype rows = 0; rows < maxRows; ++rows) {
        // Each row has the whole budget: the time `use` takes is the caller's, and the number of
        // rows is bounded by maxRows.
        startBudget();
        const int stepStatus = sqlite3_step(statement.get());
        if (stepStatus == SQLITE_DONE)
            return true;
        if (stepStatus != SQLITE_ROW)
            return false;
        use(copyRow(statement.get()));
    }
    return false;
}

SqliteRow SqliteDatabase::copyRow(sqlite3_stmt* statement) {
    SqliteRow row;
    const int count = sqlite3_column_count(statement);
    row.m_columns.resize(static_cast<size_t>(qMax(0, count)));
    for (int column = 0; column < count; ++column) {
        SqliteRow::Column& value = row.m_columns[static_cast<size_t>(column)];
        value.null = sqlite3_column_type(statement, column) == SQLITE_NULL;
        if (value.null)
            continue;
        // Text as a C string, as far as its first NUL; then the integer reading of the column.
        if (const unsigned char* text = sqlite3_column_text(statement, column))
            value.text = QByteArray(reinterpret_cast<const char*>(text));
        value.integer = sqlite3_column_int64(statement, column);
    }
    return row;
}
