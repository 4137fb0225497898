/*
 * Builds the live context from the current local time and Qt's global generator.
 */
#include "probes/ProbeContext.h"

#include <QRandomGenerator>

ProbeContext ProbeContext::system() {
    return ProbeContext{QDateTime::currentDateTime(), [](qint64 low, qint64 high) {
                            return QRandomGenerator::global()->bounded(low, high + 1);
                        }};
}
