/*
 * Converts the news item to JSON once per change and caches its plain text; the other card fields
 * are read from that JSON on each access.
 */
#include "Features/Home/NewsCard.h"

#include "Core/Text.h"

void NewsCard::setItem(const QVariant &item)
{
    const JSONValue json = JSONValue::fromVariant(item);
    if (json == m_json && m_item.isValid())
        return;
    m_item = item;
    m_json = json;
    m_text = text(m_json);
    emit itemChanged();
}

QString NewsCard::dateLine(const JSONValue &news)
{
    const QString published = news["published_at"].string();
    return nonempty(published) ? published : news["created_at"].string();
}

QString NewsCard::text(const JSONValue &news)
{
    return plainText(news["content"].string());
}
