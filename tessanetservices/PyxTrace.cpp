/*
 * Creates trace nodes and queues their records for the process's trace sink.
 */
#include "PyxTrace.h"

#include "trace/PyxTraceDispatch.h"

#include <QDateTime>

#include <unistd.h>

TPyxTraceNode SendTrace(const TPyxTraceNode& ANode, const QString& ALeft, const QString& ARight,
                        const QStringList& ALines) {
    if (!ANode)
        return {};
    // The child gets a fresh id even when no sink listens, so callers can keep hanging nodes below
    // it.
    const TPyxTraceNode child(nextPyxTraceId());
    if (pyxTraceListening()) {
        queuePyxTraceRecord(TPyxTraceRecord{child.id(), ANode.id(), ALeft, ARight, ALines,
                                            QDateTime::currentMSecsSinceEpoch(),
                                            static_cast<qint64>(::gettid())});
    }
    return child;
}
