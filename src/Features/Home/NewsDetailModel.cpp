/*
 * Loads one article per appearance, keyed by the news id, into the content resource. Each value
 * change of the resource is mirrored into the image, title and text properties, and each property
 * notifies only when it changes. Changing the id while the screen is shown starts a run for the
 * new id.
 */
#include "Features/Home/NewsDetailModel.h"

#include "Core/Observable.h"
#include "Data/AppStore.h"
#include "Features/Home/NewsCard.h"

NewsArticle NewsArticle::from(const JSONValue &data)
{
    // The text goes through NewsCard::text, so the article and its card reduce content to plain
    // text the same way.
    return {data["image"].string(), data["title"].string(), NewsCard::text(data)};
}

QVariant qmlValue(const NewsArticle &article)
{
    return QVariantMap{{QStringLiteral("image"), article.image},
                       {QStringLiteral("title"), article.title},
                       {QStringLiteral("text"), article.text}};
}

NewsDetailModel::NewsDetailModel(QObject *parent) : ScreenModel(parent)
{
    connect(&m_content, &ResourceBase::valueChanged, this, &NewsDetailModel::updateFromContent);
}

NewsDetailModel::~NewsDetailModel()
{
    m_appearance.cancel();
}

void NewsDetailModel::setNewsID(qint64 id)
{
    if (m_newsID == id)
        return;
    m_newsID = id;
    emit newsIDChanged();
    // While the screen is shown the new id loads at once; otherwise the next appearance loads it.
    if (shown())
        appear();
}

void NewsDetailModel::disappear()
{
    m_appearance.cancel();
}

void NewsDetailModel::appear()
{
    if (!m_store)
        return;
    m_appearance.start(QVariant(m_newsID), [self = QPointer(this)](CancellationToken token) -> QCoro::Task<void> {
        QCoro::Task<void> load = alive(self)->load(token);
        co_await load;
    });
}

QCoro::Task<void> NewsDetailModel::load(CancellationToken cancellation)
{
    const QPointer<AppStore> store = m_store;
    // The path is built when the load starts, so a load keeps its id even if newsID changes during
    // it.
    const QString path = QStringLiteral("news/") + QString::number(m_newsID);
    QCoro::Task<void> load = m_content.load(
        [store, path](CancellationToken token) {
            return alive(store)->requestRead<NewsArticle>(&NewsArticle::from, path, {}, "GET", std::nullopt, false,
                                                          token);
        },
        cancellation);
    co_await load;
}

void NewsDetailModel::retry()
{
    detach(guarded(this, &NewsDetailModel::load));
}

void NewsDetailModel::updateFromContent()
{
    // With no value the empty article is used, so all three properties fall back to empty text.
    const NewsArticle article = m_content.value().value_or(NewsArticle());
    if (assignIfChanged(m_image, article.image))
        emit imageChanged();
    if (assignIfChanged(m_title, article.title))
        emit titleChanged();
    if (assignIfChanged(m_text, article.text))
        emit textChanged();
}
