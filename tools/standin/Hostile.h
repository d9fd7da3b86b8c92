#pragma once

// Hostile: the stand-in as a broken or malicious service (option --hostile), for probing the
// app. Every JSON reply is rewritten on its way out:
//   - every text field carries markup, an <img> whose source is the trap address, entities and
//     right-to-left marks (identifiers the app sends back, such as slugs and tokens, stay);
//   - addresses lose their host ("https:///..."), turn to http or to no address at all; only
//     some stay good, and http ones point at the stand-in itself (the app upgrades them);
//   - numbers of the catalog go bad: texts that are no number, negative, huge, fractional;
//   - streams come with http and host-less sources ranked first and markup in every quality
//     and translation;
//   - streams also list, ranked last, two playlists of the stand-in's own whose segments sit on
//     the trap's port over https, named by address and as "localhost" (loopback, not the
//     stand-in: the app may fetch the playlist but never connect there);
//   - titles also carry "%1" and "%2", the placeholders of Qt's text formatting;
//   - the details of the second and third titles of the catalog's default order point at each
//     other: each record carries the other's id;
//   - the heavy title (the first of the catalog's default order) has a 5 MB description,
//     10 000 episodes, a cast list in JSON (so its names carry markup too) and a 100 MB
//     poster, made when it is asked for.
//   - some posters, and a few chat messages' attachments (served as "photo.png", image/png),
//     are SVG pictures that name the trap file, a local path (tests make it a FIFO).
//   - every banner and some other posters are pictures small on the wire that cost a decoder
//     that trusts them: by their number, a JPEG of a few hundred bytes that declares a
//     10000 x 12000 progressive CMYK picture (about 1 GB of coefficients), an interlaced PNG,
//     a GIF whose screen is 7000 x 7000, an RLE BMP and a lossless WebP (each some 200 MB
//     decoded whole), and a progressive JPEG of 20 000 scans (many seconds of decoding).
// The trap address is where nothing may ever connect; tests listen on it and count. The trap
// file is what nothing may ever open.
//
//   Hostile hostile(catalog, server.baseURL(), trapURL);
//   if (hostile.stream(path, responder)) return;                 // its large files
//   if (auto answer = hostile.answer(path)) return *answer;      // its own files
//   response = hostile.rewrite(path, std::move(response));       // every other reply

#include <QHash>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class Catalog;
class JSONValue;

class Hostile
{
public:
    Hostile(const Catalog &catalog, QString baseURL, QString trapURL);

    int heavyTitleID() const { return m_heavyID; }
    // The local file the SVG pictures name (default "/dev/stdin").
    void setTrapFile(const QString &path) { m_trapFile = path; }
    static constexpr qsizetype kDescriptionBytes = 5 * 1000 * 1000;
    static constexpr int kEpisodes = 10'000;
    static constexpr qsizetype kPosterBytes = 100 * 1000 * 1000;

    // A reply of its own for `path` (decoded segments of the whole path), or nothing.
    std::optional<QHttpServerResponse> answer(const QStringList &path) const;
    // Writes a large file of its own for `path` as the client reads it, so a client that stops at
    // its size limit costs no more than what it read; false when `path` names none.
    bool stream(const QStringList &path, QHttpServerResponder &responder) const;
    // `response`, the stand-in's answer to `path`, as the hostile service sends it.
    QHttpServerResponse rewrite(const QStringList &path, QHttpServerResponse &&response) const;

private:
    JSONValue hostileValue(const JSONValue &value, const QString &key, int depth) const;
    QString text(const QString &original) const;
    QString address(const QString &original) const;
    JSONValue number(const QString &key, const JSONValue &original) const;
    JSONValue streams(const JSONValue &data) const;
    JSONValue episodes(const JSONValue &data) const;
    JSONValue previews() const;
    JSONValue heavyTitle(const JSONValue &title) const;
    JSONValue cast() const;
    std::optional<QHttpServerResponse> trapPicture(const QStringList &path) const;
    std::optional<QHttpServerResponse> hugePicture(const QStringList &path) const;
    std::optional<QHttpServerResponse> costlyPicture(const QStringList &path) const;
    int costlyNumber(const QString &poster) const;
    JSONValue loopbackSources() const;
    std::optional<QHttpServerResponse> loopbackPlaylist(const QStringList &path) const;
    JSONValue withTrapPicture(const JSONValue &object) const;
    // For the details path of one of the two titles that point at each other, the other's id.
    std::optional<int> pointedID(const QStringList &route) const;

    const Catalog &m_catalog;
    QString m_baseURL; // "https://127.0.0.1:<port>/"
    QString m_trapURL; // "http://127.0.0.1:<port>/"
    int m_heavyID = 0;
    std::optional<std::pair<int, int>> m_pointingIDs;
    QString m_trapFile = QStringLiteral("/dev/stdin");
    // Made once: the 5 MB description as encoded JSON, put into each reply in place of a marker,
    // and the 100 MB poster, shared by every reply (the bytes are never copied per request).
    QByteArray m_descriptionJSON;
    mutable QByteArray m_poster;
    mutable QHash<QString, int> m_costlyNumbers;
    // Made on the first request, encoded: the heavy title's episode list and its previews.
    mutable QByteArray m_episodesJSON;
    mutable QByteArray m_previewsJSON;
};
