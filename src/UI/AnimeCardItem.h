#pragma once

// AnimeCardItem: the root of a poster card (AnimeCard.qml, AnimeLink.qml). It takes the card's
// anime as the models give it (an Anime) or as a plain object with the same fields, and offers
// what the card shows as typed properties, so that the card's bindings are compiled and run no
// script:
//   AnimeCard { width: 150; anime: modelData }      // card.title, card.poster, card.ratingText…
// The card is a button of its own: `clicked` on a click or tap inside it (not when a view takes
// the press to scroll), on Space while it has focus (it takes focus by Tab, and then says so in
// `visualFocus`, which the window's focus ring follows), and on the press
// action of accessibility, which sees a button named by the title. It goes by "anime-<id>" (its
// object name) once it has an anime.
// It also lays out its parts, so that a card makes no bindings for them: they stand in a column
// as wide as the card, the first (the poster) at 2:3, each next one 8 points below the one
// before, and the card is as high as they are together.
// Grids make a card per title as they scroll: each field is read from the anime once per anime.

#include <QQuickItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class AnimeCardItem : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant anime READ anime WRITE setAnime NOTIFY animeChanged)
    Q_PROPERTY(qint64 animeId READ animeId NOTIFY animeChanged)
    Q_PROPERTY(QString title READ title NOTIFY animeChanged)
    Q_PROPERTY(QString metadata READ metadata NOTIFY animeChanged)
    Q_PROPERTY(QString poster READ poster NOTIFY animeChanged)
    // The rating badge's text in the current locale; "" for no badge.
    Q_PROPERTY(QString ratingText READ ratingText NOTIFY animeChanged)
    // True while it has the focus that the keyboard gave it, as a control's.
    Q_PROPERTY(bool visualFocus READ visualFocus NOTIFY visualFocusChanged)

public:
    explicit AnimeCardItem(QQuickItem *parent = nullptr);

    QVariant anime() const { return m_anime; }
    void setAnime(const QVariant &anime);

    qint64 animeId() const { return m_fields.id; }
    QString title() const { return m_fields.title; }
    QString metadata() const { return m_fields.metadata; }
    QString poster() const { return m_fields.poster; }
    QString ratingText() const { return m_fields.ratingText; }
    bool visualFocus() const { return m_visualFocus; }

    static constexpr qreal kSpacing = 8;

signals:
    void animeChanged();
    void clicked();
    void visualFocusChanged();

protected:
    void componentComplete() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;

private:
    void layOut();
    // The object name and what accessibility reads, for the anime shown.
    void updateIdentity();

    struct Fields
    {
        qint64 id = 0;
        QString title;
        QString metadata;
        QString poster;
        QString ratingText;
    };
    static Fields fieldsOf(const QVariant &anime);

    QVariant m_anime;
    Fields m_fields;
    bool m_layingOut = false;
    bool m_pressed = false;
    bool m_visualFocus = false;
    QObject *m_accessible = nullptr; // the card's Accessible attached object
};
