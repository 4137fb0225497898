#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// A long-running program the system's service manager should keep alive for the user: started
// now and at every login, restarted when it exits.
struct ServiceJob {
    QString label;                // reverse-DNS name, also the job's file name
    QString description;          // one line for people
    QStringList programArguments; // the program's absolute path first
    QString workingDirectory;
    QString standardOutPath;   // appended to
    QString standardErrorPath; // appended to
    QList<QPair<QString, QString>> environment;

    // Some value holds a control character (a line feed, say). No job description format
    // carries those safely, so such a job is refused rather than written.
    bool holdsControlCharacter() const;
};
