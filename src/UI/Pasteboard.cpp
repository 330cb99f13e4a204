/*
 * Puts trimmed plain text on the application clipboard and confirms it by reading it back.
 */
#include "UI/Pasteboard.h"

#include "Core/Text.h"

#include <QClipboard>
#include <QGuiApplication>

namespace Pasteboard {

bool copy(const QString &text)
{
    const QString trimmed = Text::trimmed(text);
    if (trimmed.isEmpty())
        return false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->clear();
    clipboard->setText(trimmed);
    // False when the clipboard does not hold the text afterwards.
    return clipboard->text() == trimmed;
}

} // namespace Pasteboard
