#pragma once

#include <QDateTime>
#include <QString>

// A Claude Code configuration folder as a heavy user's looks after two months: many projects
// and sessions, subagent transcripts, lines of realistic sizes (typed prompts, tool results of
// tens of kilobytes, the large attachment lines each session starts with), every response
// written as one line per content block with the same ids and usage, and about 5 % of the
// responses' lines written once more as identical copies (as streaming does). Timestamps run
// from two months before `now` up to `now`, in the strict form the common analysers accept.
struct ClaudeCodeFixture {
    qint64 targetBytes = 130LL * 1024 * 1024;
    int projects = 48;
    int sessionsPerProject = 7;
    quint32 seed = 20261212;

    struct Written {
        qint64 bytes = 0;
        int files = 0;
        int responses = 0;
        int duplicateLines = 0;
        QString newestTranscript; // the file a running session appends to
    };

    // Writes projects/ below `configFolder`.
    Written write(const QString& configFolder, const QDateTime& now) const;

    // `bytes` more of a running session: prompts and responses, timestamps just before `now`.
    static QByteArray sessionLines(qint64 bytes, const QDateTime& now, quint32 seed);
};
