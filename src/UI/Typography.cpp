#include "UI/Typography.h"

#include <QFont>
#include <QGuiApplication>
#include <QStringList>

void installTypography()
{
    QFont font = QGuiApplication::font();
    if (font.families() != QStringList{kInterfaceFamily}) {
        font.setFamilies({kInterfaceFamily});
        QGuiApplication::setFont(font);
    }
    // The system's own fallbacks would take some emoji (❤, ☺, 😂) from monochrome symbol fonts:
    // the substitutes of the family a text asks for are tried before them.
    QStringList substitutes = QFont::substitutes(kInterfaceFamily);
    if (substitutes.value(0) == kEmojiFamily)
        return;
    substitutes.removeAll(kEmojiFamily);
    substitutes.prepend(kEmojiFamily);
    QFont::removeSubstitutions(kInterfaceFamily);
    QFont::insertSubstitutions(kInterfaceFamily, substitutes);
}
