/*
 * Builds the usage report. readRecordedUsage calls each agent's reader with one query until the
 * reading is ready or shows no records, then copies its days into one report per agent. The two
 * formatters lay those reports out as an aligned text table or an ordered JSON document, each
 * summing per-agent totals from the days.
 */
#include "probes/UsageReport.h"

#include "probes/readers/AgentReaders.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

struct RecordingAgent {
    const char* name;
    const char* displayName;
    UsageReading (*read)(const UsageQuery&);
};

// This array order is the order of agents in both outputs.
constexpr RecordingAgent recordingAgents[] = {
    {"ClaudeCode", "Claude Code", AgentReaders::readClaudeCodeUsage},
    {"ChatGPT", "Codex", AgentReaders::readCodexUsage},
    {"OpenCode", "OpenCode", AgentReaders::readOpenCodeUsage},
    {"GeminiCLI", "Gemini CLI", AgentReaders::readGeminiCliUsage},
};

// Readings are made in pieces of a bounded size; a report wants all of them.
constexpr int maxPieces = 1000000;

QString grouped(qint64 number) {
    QString digits = QString::number(number);
    // 1234567 becomes "1,234,567". For -1234 the loop stops before the sign and gives "-1,234",
    // and "-123" stays as it is.
    for (qsizetype at = digits.size() - 3; at > (number < 0 ? 1 : 0); at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits;
}

} // namespace

QList<AgentUsageReport> readRecordedUsage(const QDateTime& now) {
    QList<AgentUsageReport> reports;
    for (const RecordingAgent& agent : recordingAgents) {
        UsageQuery query;
        query.now = now;
        query.withDays = true;
        UsageReading reading = agent.read(query);
        // Reads again while records exist and the reading is not ready; maxPieces ends the loop
        // whatever the reader reports.
        for (int piece = 0; piece < maxPieces && reading.hasRecords && !reading.ready; ++piece)
            reading = agent.read(query);
        // hasRecords also needs the reading to be finished, so a reading cut off by the cap shows
        // as no records even though its days are still copied.
        AgentUsageReport report{QString::fromUtf8(agent.name),
                                QString::fromUtf8(agent.displayName),
                                reading.hasRecords && reading.ready,
                                {}};
        for (const DailyTokens& day : std::as_const(reading.days))
            report.days.append({day.day, day.tokens.input, day.tokens.output});
        reports.append(report);
    }
    return reports;
}

QByteArray formatUsageTable(const QList<AgentUsageReport>& reports) {
    QStringList rows = {QStringLiteral("Agent"), QStringLiteral("Date"), QStringLiteral("Input"),
                        QStringLiteral("Output"), QStringLiteral("Total")};
    QList<QStringList> table = {rows};
    for (const AgentUsageReport& report : reports) {
        if (!report.hasRecords) {
            // An agent without records gets one row with empty numbers and no total row.
            table.append({report.displayName, QStringLiteral("no records"), {}, {}, {}});
            continue;
        }
        // Totals are plain sums of the days, without the ledger's saturation.
        qint64 input = 0, output = 0;
        for (const UsageDay& day : report.days) {
            table.append({report.displayName, day.day.toString(Qt::ISODate), grouped(day.inputTokens),
                          grouped(day.outputTokens), grouped(day.inputTokens + day.outputTokens)});
            input += day.inputTokens;
            output += day.outputTokens;
        }
        table.append({report.displayName, QStringLiteral("all days"), grouped(input), grouped(output),
                      grouped(input + output)});
    }
    // Column widths come from every row, header included, and every row has five cells.
    QList<qsizetype> widths(5, 0);
    for (const QStringList& row : std::as_const(table)) {
        for (qsizetype column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], row[column].size());
    }
    QString text;
    for (const QStringList& row : std::as_const(table)) {
        QString line;
        for (qsizetype column = 0; column < row.size(); ++column) {
            // Names and dates to the left, numbers to the right.
            line += column < 2 ? row[column].leftJustified(widths[column])
                               : row[column].rightJustified(widths[column]);
            line += QStringLiteral("  ");
        }
        // trimmed drops the two trailing spaces and the padding of empty cells at the end of a
        // row, such as the "no records" rows.
        text += line.trimmed() + QLatin1Char('\n');
    }
    return text.toUtf8();
}

QByteArray formatUsageJson(const QList<AgentUsageReport>& reports) {
    using nlohmann::ordered_json;
    // ordered_json keeps keys in the order written, so each agent object lists name, displayName,
    // hasRecords, days and totals in that order.
    ordered_json agents = ordered_json::array();
    for (const AgentUsageReport& report : reports) {
        ordered_json days = ordered_json::array();
        qint64 input = 0, output = 0;
        for (const UsageDay& day : report.days) {
            days.push_back({{"date", day.day.toString(Qt::ISODate).toStdString()},
                            {"inputTokens", day.inputTokens},
                            {"outputTokens", day.outputTokens},
                            {"totalTokens", day.inputTokens + day.outputTokens}});
            input += day.inputTokens;
            output += day.outputTokens;
        }
        agents.push_back(
            {{"name", report.name.toStdString()},
             {"displayName", report.displayName.toStdString()},
             {"hasRecords", report.hasRecords},
             {"days", days},
             {"totals",
              {{"inputTokens", input}, {"outputTokens", output}, {"totalTokens", input + output}}}});
    }
    const ordered_json document = {{"agents", agents}};
    // Uses two-space indentation and ends with a line feed, like the table's lines.
    return QByteArray::fromStdString(document.dump(2)) + '\n';
}
