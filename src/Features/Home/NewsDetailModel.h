#pragma once

// NewsDetailModel: the article screen of one news item (NewsDetailView.qml). It loads the
// article each time the screen comes into view; a reload keeps the shown article until the
// new answer replaces it.
//
//   NewsDetailModel { newsID: page.newsID; appears: page.appears }   // in QML
//   model.setStore(&store); model.setNewsID(3); model.setAppears(true);                // in C++
//
// The whole data of the answer is the article; a missing or odd one reads as empty texts. What the
// screen shows of it is read where the answer is decoded (its text may be of any size).
// Everything runs on the GUI thread; derived properties notify only on a real change.

#include "Core/Async.h"
#include "Core/JSONValue.h"
#include "Data/Resource.h"
#include "UI/Screens/ScreenModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class AppStore;

// What the screen shows of an article: the picture's media path, the title, the plain text.
struct NewsArticle
{
    QString image;
    QString title;
    QString text;

    static NewsArticle from(const JSONValue &data);
};

// {image, title, text}.
QVariant qmlValue(const NewsArticle &article);

class NewsDetailModel : public ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qint64 newsID READ newsID WRITE setNewsID NOTIFY newsIDChanged)
    Q_PROPERTY(ResourceBase *content READ content CONSTANT)
    // Drawn from the article: the picture's media path (empty: none), the title, the plain text.
    Q_PROPERTY(QString image READ image NOTIFY imageChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)

public:
    explicit NewsDetailModel(QObject *parent = nullptr);
    ~NewsDetailModel() override;

    qint64 newsID() const { return m_newsID; }
    void setNewsID(qint64 id);

    Resource<NewsArticle> *content() { return &m_content; }
    QString image() const { return m_image; }
    QString title() const { return m_title; }
    QString text() const { return m_text; }

    // One load of "news/" + the id. Never throws.
    QCoro::Task<void> load(CancellationToken cancellation = {});
    // The error card's retry: a load in a task of its own.
    Q_INVOKABLE void retry();

signals:
    void newsIDChanged();
    void imageChanged();
    void titleChanged();
    void textChanged();

private:
    void appear() override;
    void disappear() override;
    void updateFromContent();

    qint64 m_newsID = 0;
    Resource<NewsArticle> m_content;
    QString m_image;
    QString m_title;
    QString m_text;
    KeyedTask m_appearance;
};
