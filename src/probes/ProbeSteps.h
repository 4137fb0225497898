#pragma once

#include "model/AIAgentApp.h"
#include "platform/unix/FileStamp.h"
#include "platform/unix/ReadOnlyFile.h"
#include "probes/SqliteDatabase.h"
#include "probes/StampedCache.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <utility>

// The small steps the agent readers share: where an agent's files are, how a figure is raised
// or added to, and how a JSON settings file or an SQLite database is read through a cache.
// Internal to the probes. Only the declarations of the JSON library are needed here; the
// readers that look into JSON include the library itself.
namespace ProbeSteps {

using Json = nlohmann::json;

// Settings and task files are small; anything bigger is not what the reader expects, and
// parsing it could cost many times its size in memory.
inline constexpr qint64 maxJsonFileSize = 4 * 1024 * 1024;
// Deeper nesting than this is no settings file; it is refused before the parser sees it.
inline constexpr int maxJsonDepth = 64;

// Transcripts and logs are read in pieces of this size, however large they grow.
inline constexpr qsizetype transcriptChunkSize = 1 << 20;

// An agent's file path written the macOS way, expanded for this system (see Paths).
QString agentPath(const char* path);

bool pathExists(const QString& path);

// Raises `value` to `floor` when it is below it.
void raiseTo(qint64& value, qint64 floor);

// `value + amount` for an amount not below zero, held at the largest qint64 instead of
// overflowing.
qint64 saturatingAdd(qint64 value, qint64 amount);

// Busy while the test holds, with `busyRate` tokens per second; idle at 0 otherwise.
void applyActivity(AIAgentApp& agent, bool busy, qint64 busyRate);

// A running agent's fixed figures: today's and the total count raised to their floors, input
// and output set.
void applyRunningFigures(AIAgentApp& agent, qint64 dayFloor, qint64 historyFloor, qint64 inputTokens,
                         qint64 outputTokens);

// A stopped agent: nothing today, no task, the total raised to its floor, and no rate unless
// the reader leaves the rate alone (`zeroRate` false).
void applyStoppedFigures(AIAgentApp& agent, qint64 historyFloor, bool zeroRate = true);

// The text of a file name's last component: trailing slashes do not count, "/" stays "/".
QString lastPathComponent(const QString& path);

// None for empty text as for no text.
std::optional<QString> nonEmpty(std::optional<QString> text);

// The entry `key` of a JSON object when it is text.
std::optional<QString> jsonText(const Json& object, const char* key);

// Whether no array or object in `bytes` lies more than `maxDepth` levels deep. Looks at the
// bytes alone, in one pass and without memory of its own, so that a file of a million "["
// never reaches the parser.
bool jsonDepthWithin(QByteArrayView bytes, int maxDepth);

// Parses `bytes` and hands the JSON object to `use`; false (and `use` not called) when they
// hold anything else, no valid JSON, or nesting deeper than maxJsonDepth.
bool withJsonObject(QByteArrayView bytes, const std::function<void(const Json& object)>& use);

// What readJsonFile remembers per file: what was extracted, or that the file held nothing usable.
template <class Value> using JsonFileCache = StampedCache<FileStamp, std::optional<Value>>;

// Reads the JSON object in `path` and keeps what `extract` takes from it, reusing the last
// result while the file is unchanged. None when the file cannot be read, is larger than
// maxJsonFileSize or is no JSON object (`extract` then does not run); such a file is not read
// again either until it changes.
template <class Value, class Extract>
std::optional<Value> readJsonFile(JsonFileCache<Value>& cache, const QString& path, Extract extract) {
    const std::optional<ReadOnlyFile> file = ReadOnlyFile::open(path);
    const std::optional<FileStamp> stamp = file ? file->stamp() : std::nullopt;
    if (!stamp)
        return std::nullopt;
    if (std::optional<std::optional<Value>> remembered = cache.find(path, *stamp))
        return *remembered;
    std::optional<Value> value;
    if (const std::optional<QByteArray> bytes = file->readAll(maxJsonFileSize))
        withJsonObject(*bytes, [&value, &extract](const Json& object) { value = extract(object); });
    if (!stamp->changedRecently())
        cache.store(path, *stamp, value);
    return value;
}

// Runs `query` on the database at `path` and keeps its result (a value with a `complete`
// member) while the database and its log are unchanged. `variant` tells apart results that
// depend on something besides the files (a bound parameter). None when the database is
// missing or cannot be opened.
template <class Value, class Query>
std::optional<Value> queryDatabase(StampedCache<std::pair<DatabaseStamp, qint64>, Value>& cache,
                                   const QString& path, qint64 variant, Query query) {
    const std::optional<DatabaseStamp> stamp = SqliteDatabase::stamp(path);
    if (!stamp)
        return std::nullopt;
    const std::pair<DatabaseStamp, qint64> key(*stamp, variant);
    if (std::optional<Value> remembered = cache.find(path, key))
        return remembered;
    const std::optional<SqliteDatabase> database = SqliteDatabase::open(path);
    if (!database)
        return std::nullopt;
    const Value value = query(*database);
    // A lock or a fault answers differently from the data; only the data's answer is kept.
    if (value.complete && !stamp->changedRecently())
        cache.store(path, key, value);
    return value;
}

template <class Value> using DatabaseCache = StampedCache<std::pair<DatabaseStamp, qint64>, Value>;

} // namespace ProbeSteps
