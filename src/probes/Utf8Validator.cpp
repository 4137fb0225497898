#include "probes/Utf8Validator.h"

#include <QByteArrayView>

#include <cstring>

namespace {

// Bytes in the sequence a lead byte starts; 1 for ASCII and for bytes that cannot lead (the
// check of the piece then rejects them).
int sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xC0 && lead <= 0xDF)
        return 2;
    return 1;
}

} // namespace

void Utf8Validator::feed(const char* data, qsizetype size) {
    if (m_failed || size <= 0)
        return;

    if (m_pendingSize > 0) {
        const int needed = sequenceLength(static_cast<unsigned char>(m_pending[0])) - m_pendingSize;
        const int taken = static_cast<int>(qMin<qsizetype>(needed, size));
        std::memcpy(m_pending + m_pendingSize, data, static_cast<size_t>(taken));
        m_pendingSize += taken;
        data += taken;
        size -= taken;
        if (taken < needed)
            return;
        if (!QByteArrayView(m_pending, m_pendingSize).isValidUtf8()) {
            m_failed = true;
            return;
        }
        m_pendingSize = 0;
    }

    // Hold back a character whose last bytes are still to come.
    qsizetype whole = size;
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(data[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        if (sequenceLength(byte) > back)
            whole = size - back;
        break;
    }
    if (!QByteArrayView(data, whole).isValidUtf8()) {
        m_failed = true;
        return;
    }
    m_pendingSize = static_cast<int>(size - whole);
    std::memcpy(m_pending, data + whole, static_cast<size_t>(m_pendingSize));
}
