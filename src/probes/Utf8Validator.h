#pragma once

#include <QtGlobal>

// Checks text arriving in pieces for being UTF-8, carrying a character cut between two pieces
// over to the next one.
class Utf8Validator {
public:
    void feed(const char* data, qsizetype size);

    // A byte so far was not UTF-8; no later byte can mend that.
    bool hasFailed() const { return m_failed; }
    // Everything so far is UTF-8 and ends on a whole character.
    bool isValid() const { return !m_failed && m_pendingSize == 0; }

private:
    bool m_failed = false;
    char m_pending[4] = {};
    int m_pendingSize = 0;
};
