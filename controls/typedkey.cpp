#include "controls/typedkey.h"

#include <QKeyEvent>

namespace {

// Qt gives the Delete key the text 0x7F.
constexpr char16_t kDeleteText = 0x7F;

} // namespace

bool TypedCharacter(const QKeyEvent& event, QChar& typed)
{
    const QString text = event.text();
    if (text.size() != 1)
        return false;
    switch (event.key()) {
    case Qt::Key_Delete:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return false;
    default:
        break;
    }
    if (text[0].unicode() == kDeleteText)
        return false;
    typed = text[0];
    return true;
}
