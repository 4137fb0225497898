#pragma once

#include "model/AIAgentApp.h"
#include "probes/ProbeContext.h"

// Fills in what an agent is doing: its task, model, activity state and token figures. The
// reader is chosen by selectReader (ReaderSelection.h); for the agents whose files it knows,
// it reads them (SQLite databases, JSON settings, transcripts, session and log folders), for
// the others it applies a fixed profile. A probe never fails and never writes to an agent's
// files: whatever goes wrong ends one step, and the fields not yet written keep the values the
// record came with.
//
// Results depend only on the files as they are now, the clock and the random draw. What was
// computed from a file is reused only while the file is unchanged, and a growing transcript is
// read only from where the last read ended.
class AIAgentProber {
public:
    // The most characters of a task or model text kept from an agent's files: whatever the
    // files hold, a record (and every update sent to peers) stays small.
    static constexpr qsizetype maxTextLength = 1000;

    // The text cut to maxTextLength characters (code points), never inside a character.
    static QString limitedText(const QString& text);

    // Uses the system clock and a uniform random source.
    static void probe(AIAgentApp& agent);
    static void probe(AIAgentApp& agent, const ProbeContext& context);
};
