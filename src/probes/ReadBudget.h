#pragma once

#include <QtGlobal>

#include <algorithm>

// How many bytes of agents' files one refresh may still read. A reader that goes over many
// files shares one budget among them; what is left unread is read in later refreshes.
class ReadBudget {
public:
    explicit ReadBudget(qint64 bytes) : m_remaining(std::max<qint64>(0, bytes)) {}

    qint64 remaining() const { return m_remaining; }
    void spend(qint64 bytes) { m_remaining = std::max<qint64>(0, m_remaining - bytes); }

private:
    qint64 m_remaining;
};
