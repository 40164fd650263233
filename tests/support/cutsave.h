// A save cut short, made on purpose: what a kill or a power cut in the middle
// of rewriting a file where it is leaves behind.
#ifndef ORVANE_TESTS_SUPPORT_CUTSAVE_H
#define ORVANE_TESTS_SUPPORT_CUTSAVE_H

#include "platform/regularfile.h"

#include <QByteArray>
#include <QString>

// Saves `torn` over `target` (a file rewritten in place: it has a second
// name, say) and cuts the save in its rewrite: half of `torn` over the old
// bytes, which never go back, and the recovery copy and its record left.
// False when the save was not cut so.
inline bool CutSaveShort(const QString& target, const QByteArray& torn)
{
    FailInPlaceWrites(torn.size() / 2, true);
    const bool saved = WriteRegularFile(target, torn);
    FailInPlaceWrites(-1);
    return !saved;
}

#endif
