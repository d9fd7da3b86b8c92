/*
 * Decodes fixture JSON, ending the whole test process through qFatal on malformed text.
 */
#include "Support/JSONText.h"

#include <QtGlobal>

JSONValue parsed(const QByteArray &text)
{
    std::optional<JSONValue> value = JSONValue::decode(text);
    if (!value)
        qFatal("invalid JSON fixture: %s", text.constData());
    return *value;
}
