#include "StandinServer.h"

#include "Accounts.h"
#include "Calls.h"
#include "Catalog.h"
#include "Chats.h"
#include "Community.h"
#include "DataFolder.h"
#include "Hostile.h"
#include "Multipart.h"

#include "Core/Text.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrlQuery>

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

using Status = QHttpServerResponder::StatusCode;

// Per-request state: dispatch fills the method and path, and api adds the user, token and decoded
// body. It holds a reference to the framework's request, so it lives only for one handler call.
struct StandinServer::Request
{
    const QHttpServerRequest &http;
    QString method;
    QStringList path; // decoded segments; for the JSON interface, those after "api/v1"
    // Null when no token was sent; routes marked signedIn refuse that case.
    User *user = nullptr;
    QString token;
    JSONValue body;

    // First header whose name matches case-insensitively; an absent header and an empty one both
    // give an empty array.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : http.headers())
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
    // Fully decoded query value; a missing item gives an empty string.
    QString query(const QString &name) const { return http.query().queryItemValue(name, QUrl::FullyDecoded); }
};

namespace {

// 2 MiB, 2097152 bytes, for the raw avatar upload before it is decoded.
constexpr qsizetype kMaxAvatarBytes = 2 * 1024 * 1024;

// Used for logging and route matching. Any method not listed becomes "OTHER", which matches no
// route and so answers 405 on a known path or 404 otherwise.
QString methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return QStringLiteral("GET");
    case QHttpServerRequest::Method::Head: return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Post: return QStringLiteral("POST");
    case QHttpServerRequest::Method::Put: return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete: return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Patch: return QStringLiteral("PATCH");
    case QHttpServerRequest::Method::Options: return QStringLiteral("OPTIONS");
    default: return QStringLiteral("OTHER");
    }
}

// If encoding fails, the body falls back to "{}" with the status unchanged.
QHttpServerResponse jsonResponse(const JSONValue &envelope, int status)
{
    return QHttpServerResponse("application/json; charset=utf-8", envelope.encode().value_or("{}"), Status(status));
}

QHttpServerResponse ok(const JSONValue &data)
{
    return jsonResponse(JSONValue::object({{QStringLiteral("success"), true}, {QStringLiteral("data"), data}}), 200);
}

QHttpServerResponse fail(int status, const QString &error)
{
    return jsonResponse(JSONValue::object({{QStringLiteral("success"), false}, {QStringLiteral("error"), error}}), status);
}

QHttpServerResponse html(const QString &body, int status)
{
    return QHttpServerResponse("text/html; charset=utf-8", body.toUtf8(), Status(status));
}

// One page of a list with the pagination the app reads ("total_pages" above all).
JSONValue paged(const JSONValue::Array &items, int page, int limit, int total)
{
    // total_pages rounds up: total 49 with limit 24 gives (49 + 23) / 24 = 3, and total 0 gives 0.
    // limit must be at least 1; every caller clamps it with queryInt. The page is echoed even past
    // the last one.
    return JSONValue::object({{QStringLiteral("items"), JSONValue(items)},
                              {QStringLiteral("pagination"), JSONValue::object({{QStringLiteral("page"), page},
                                                                                {QStringLiteral("limit"), limit},
                                                                                {QStringLiteral("total"), total},
                                                                                {QStringLiteral("total_pages"), (total + limit - 1) / limit}})}});
}

// A positive decimal id, or nothing.
std::optional<int> positiveID(const QString &text)
{
    // Values below 1 or above the int range give nothing, so "0" and "-3" fail. A leading "+" is
    // refused as well. Route patterns use this for every "#" segment.
    const qint64 value = asInt(text);
    if (value < 1 || value > std::numeric_limits<int>::max() || text.startsWith(u'+'))
        return std::nullopt;
    return int(value);
}

// A finite number from a JSON number or a numeric text.
std::optional<double> number(const JSONValue &value)
{
    // A JSON number is taken as is; otherwise the text form is parsed. Infinite and NaN results
    // give nothing.
    if (const auto n = value.asNumber())
        return std::isfinite(*n) ? std::optional(*n) : std::nullopt;
    bool ok = false;
    const double n = value.string().toDouble(&ok);
    return ok && std::isfinite(n) ? std::optional(n) : std::nullopt;
}

int queryInt(const QString &text, int fallback, int low, int high)
{
    // Text is trimmed first. Values below low give the fallback; values above high are clamped.
    // With low 1, high 50 and fallback 20, "500" gives 50 and "0" gives 20.
    const qint64 value = asInt(text.trimmed());
    return value < low ? fallback : int(std::min<qint64>(value, high));
}

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Community replies pass through here too, so both services share one envelope.
QHttpServerResponse chatAnswer(const Chats::Answer &answer)
{
    return answer.status == 200 ? ok(answer.data) : fail(answer.status, answer.error);
}

QByteArray contentTypeFor(const QString &file)
{
    // The suffix is lowercased, so "PNG" maps like "png"; unknown suffixes are served as
    // octet-stream.
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return "image/jpeg";
    if (suffix == QLatin1String("png"))
        return "image/png";
    if (suffix == QLatin1String("m3u8"))
        return "application/vnd.apple.mpegurl";
    if (suffix == QLatin1String("ts"))
        return "video/mp2t";
    return "application/octet-stream";
}

// Anchored: the whole name must be 3 to 32 ASCII letters, digits, underscores, dots or hyphens.
const QString kUsernamePattern = QStringLiteral("^[A-Za-z0-9_.-]{3,32}$");
// Exactly one "@", no whitespace, and at least one dot after the "@".
const QString kEmailPattern = QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$");

// The checks shared by registration and profile editing; empty when the values pass.
QString checkName(const QString &username)
{
    if (!QRegularExpression(kUsernamePattern).match(username).hasMatch())
        return QStringLiteral("Имя пользователя: от 3 до 32 латинских букв, цифр или знаков _ . -");
    return {};
}

QString checkEmail(const QString &email)
{
    // The 254-character cap is checked before the pattern runs.
    if (email.size() > 254 || !QRegularExpression(kEmailPattern).match(email).hasMatch())
        return QStringLiteral("Укажите корректный email.");
    return {};
}

// Sizes count UTF-16 code units. The checks run in order, so a short password that also mismatches
// reports the length error.
QString checkNewPassword(const QString &password, const QString &confirmation)
{
    if (password.size() < 8)
        return QStringLiteral("Пароль должен быть не короче 8 символов.");
    if (password.size() > 128)
        return QStringLiteral("Пароль слишком длинный.");
    if (password != confirmation)
        return QStringLiteral("Пароли не совпадают.");
    return {};
}

QString pageShell(const QString &title, const QString &content)
{
    // The title is escaped here, but content goes in as is, so callers escape any user text they
    // put in it.
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                          "<title>%1 — Mivora</title>\n</head>\n<body>\n<header class=\"site-header\"><a href=\"/\">Mivora</a></header>\n"
                          "<main>\n%2\n</main>\n</body>\n</html>\n")
        .arg(escaped(title), content);
}

// --- Catalog screen: the list's filters as the catalog sends them

// A year of the year filter: a whole decimal number of at most four digits, else nothing.
std::optional<int> yearFilter(const QString &text)
{
    // Compiled once. "2023" gives 2023, and "0" gives 0; "20231", "-5" and "20a" give nothing.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,4}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text.toInt();
}

} // namespace

// m_parties is built in the initializer list. The body then seeds chats, one party room per stored
// invitation (so every invitation leads to a room), and the community data, and only then installs
// the request handler.
StandinServer::StandinServer(const DataFolder &folder, const Catalog &catalog, Accounts &accounts, QString apiKey,
                             QObject *parent)
    : QObject(parent), m_folder(folder), m_catalog(catalog), m_accounts(accounts), m_apiKey(std::move(apiKey)),
      m_parties(catalog, accounts),
      m_calls(std::make_unique<CallRelay>(accounts))
{
    m_chats = std::make_unique<Chats>(accounts, folder.uploadsFolder());
    m_chats->seed();
    for (const Invite &invite : accounts.allInvites())
        m_parties.seed(invite.partyID, invite.hostID, invite.animeID, invite.episode);
    m_community = std::make_unique<Community>(accounts);
    m_community->seed();
    // Every request goes through one dispatcher, so unknown paths and wrong methods get the
    // service's JSON error shape instead of the framework's bare 404.
    m_server.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        // These segments come from the decoded path and feed only Hostile; dispatch splits the
        // encoded path itself.
        const QStringList segments = request.url().path().split(u'/', Qt::SkipEmptyParts);
        // When Hostile streams, it writes the responder itself, so the log line reports 200
        // without a response object.
        if (m_hostile && m_hostile->stream(segments, responder)) {
            if (m_verbose)
                std::fprintf(stderr, "%s %s 200\n", qPrintable(methodName(request.method())), qPrintable(request.url().path()));
            return;
        }
        // An answer from Hostile replaces dispatch entirely, and rewrite then applies only to
        // dispatched responses.
        std::optional<QHttpServerResponse> own = m_hostile ? m_hostile->answer(segments) : std::nullopt;
        QHttpServerResponse response = own ? std::move(*own) : dispatch(request);
        if (m_hostile && !own)
            response = m_hostile->rewrite(segments, std::move(response));
        if (m_verbose)
            std::fprintf(stderr, "%s %s %d\n", qPrintable(methodName(request.method())),
                         qPrintable(request.url().path()), int(response.statusCode()));
        response.write(std::move(responder));
    });
}

StandinServer::~StandinServer() = default;

// Certificate and key come from the data folder, and the key is read as RSA. A missing file yields
// an empty list or null key and the error below. error must be non-null, since each failure writes
// to it. Binding is to localhost only.
quint16 StandinServer::listen(quint16 port, QString *error)
{
    const auto certificates = QSslCertificate::fromPath(m_folder.certificateFile());
    QFile keyFile(m_folder.keyFile());
    const QSslKey key(keyFile.open(QIODevice::ReadOnly) ? keyFile.readAll() : QByteArray(), QSsl::Rsa);
    if (certificates.isEmpty() || key.isNull()) {
        *error = QStringLiteral("no usable certificate and key in %1").arg(m_folder.path());
        return 0;
    }
    // TLS is set up before listen so the port speaks HTTPS from the first connection.
    m_server.sslSetup(certificates.first(), key);
    m_port = m_server.listen(QHostAddress::LocalHost, port);
    if (m_port == 0)
        *error = QStringLiteral("could not listen on 127.0.0.1:%1").arg(port);
    return m_port;
}

// baseURL is read now, so this should follow listen to carry the bound port.
void StandinServer::setHostile(const QString &trapURL)
{
    m_hostile = std::make_unique<Hostile>(m_catalog, baseURL(), trapURL);
}

void StandinServer::setHostileTrapFile(const QString &path)
{
    // Does nothing before setHostile.
    if (m_hostile)
        m_hostile->setTrapFile(path);
}

QString StandinServer::baseURL() const
{
    // Ends in "/"; registration chops it to compare against the Origin header.
    return QStringLiteral("https://127.0.0.1:%1/").arg(m_port);
}

QHttpServerResponse StandinServer::dispatch(const QHttpServerRequest &http)
{
    Request request{http, methodName(http.method()), {}, nullptr, {}, {}};
    // Segments are split while still percent-encoded and decoded one by one, so "%2F" stays inside
    // its segment instead of splitting the path; staticFile then refuses such a segment.
    const QStringList raw = http.url().path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts);
    for (const QString &segment : raw)
        request.path.append(QUrl::fromPercentEncoding(segment.toUtf8()));

    // Route patterns are written without the api/v1 prefix, so it is dropped here.
    if (request.path.size() >= 2 && request.path[0] == QLatin1String("api") && request.path[1] == QLatin1String("v1")) {
        request.path = request.path.mid(2);
        return api(request);
    }
    // Only GET serves files; other methods on these prefixes fall through to page and its 404.
    if (!request.path.isEmpty() && request.method == QLatin1String("GET")
        && (request.path[0] == QLatin1String("uploads") || request.path[0] == QLatin1String("media"))) {
        const QString root = request.path[0] == QLatin1String("uploads") ? m_folder.uploadsFolder() : m_folder.mediaFolder();
        return staticFile(root, request.path.mid(1));
    }
    return page(request);
}

QHttpServerResponse StandinServer::staticFile(const QString &root, const QStringList &segments) const
{
    // A lexical check first: empty segments, "." and "..", separators, NUL and any leading dot
    // (hidden files) are refused. The canonical check then resolves symlinks and requires the real
    // path to lie strictly inside the real root.
    const auto missing = [] { return html(pageShell(QStringLiteral("Не найдено"), QStringLiteral("<h1>Файл не найден</h1>")), 404); };
    for (const QString &segment : segments)
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")
            || segment.contains(u'/') || segment.contains(u'\\') || segment.contains(QChar(0)) || segment.startsWith(u'.'))
            return missing();
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QFileInfo info(QDir(root).filePath(segments.join(u'/')));
    const QString canonical = info.canonicalFilePath();
    // A nonexistent file has an empty canonical path and fails the prefix test. A request for the
    // root itself has no segments and is refused too.
    if (segments.isEmpty() || canonicalRoot.isEmpty() || !info.isFile() || !canonical.startsWith(canonicalRoot + u'/'))
        return missing();
    QFile file(canonical);
    if (!file.open(QIODevice::ReadOnly))
        return missing();
    // The whole file is read into memory and sent in one response.
    QHttpServerResponse response(contentTypeFor(canonical), file.readAll());
    response.addHeader("Cache-Control", "public, max-age=3600");
    return response;
}

QHttpServerResponse StandinServer::api(Request &request)
{
    // Every api route needs the key, the public catalog routes included; the comparison goes
    // through constantTimeEqual.
    if (!constantTimeEqual(request.header("X-API-Key"), m_apiKey.toUtf8()))
        return fail(401, QStringLiteral("Invalid API key"));

    // A token that is sent must be valid, on every endpoint: the app signs out on this answer.
    QByteArray authorization = request.header("Authorization");
    // The fallback header is read only when Authorization is empty.
    if (authorization.isEmpty())
        authorization = request.header("X-Mivora-Authorization");
    if (!authorization.isEmpty()) {
        // The "Bearer " prefix is case-sensitive, so "bearer abc" is refused. The token is the
        // rest after those 7 bytes, trimmed.
        if (!authorization.startsWith("Bearer "))
            return fail(401, QStringLiteral("Invalid or expired token"));
        request.token = QString::fromUtf8(authorization.mid(7)).trimmed();
        request.user = m_accounts.userForToken(request.token);
        if (!request.user)
            return fail(401, QStringLiteral("Invalid or expired token"));
        // Banned users are refused on every route, even those that need no sign-in.
        if (request.user->banned)
            return fail(403, QStringLiteral("User is banned"));
    }

    const QByteArray contentType = request.header("Content-Type").toLower();
    const QByteArray body = request.http.body();
    // Multipart bodies are left for updateProfile and chatMessage to parse. Any other non-empty
    // body must be JSON, whatever its Content-Type. An empty body leaves request.body null, so its
    // fields read as empty.
    if (!body.isEmpty() && !contentType.startsWith("multipart/")) {
        const auto decoded = JSONValue::decode(body);
        if (!decoded)
            return fail(400, QStringLiteral("Некорректный JSON в теле запроса."));
        request.body = *decoded;
    }

    const QStringList &p = request.path;
    const QString &method = request.method;
    // A pattern is a path with "#" standing for a positive id, such as "anime/#/episodes".
    const auto is = [&](const char *pattern) {
        // Segment counts must match exactly, so "anime/#" does not match "anime/5/episodes".
        const QStringList pieces = QString::fromLatin1(pattern).split(u'/');
        if (pieces.size() != p.size())
            return false;
        for (qsizetype i = 0; i < pieces.size(); ++i)
            if (pieces[i] == QLatin1String("#") ? !positiveID(p[i]) : pieces[i] != p[i])
                return false;
        return true;
    };
    // Called only inside a route whose pattern matched, so the "#" segment it reads is known to
    // parse.
    const auto id = [&](int index) { return *positiveID(p[index]); };

    // Each route: its path pattern, its method, whether a signed-in user is needed, its answer.
    struct Route
    {
        const char *pattern;
        const char *method;
        bool signedIn;
        std::function<QHttpServerResponse(User *)> answer;
    };
    // Null for an id the catalog does not hold; the routes turn that into notFoundAnime.
    const auto title = [&](int index) { return m_catalog.title(id(index)); };
    const auto notFoundAnime = [] { return fail(404, QStringLiteral("Аниме не найдено.")); };
    const auto party = [](const PartyReply &reply) { return reply.status == 200 ? ok(reply.data) : fail(reply.status, reply.error); };
    const auto relayed = [](const CallRelay::Answer &answer) {
        return answer.status == 200 ? ok(answer.data) : fail(answer.status, answer.error);
    };

    // The first route whose pattern and method both match answers. Literal segments such as
    // "create" or "start" never match "#", because positiveID refuses them, so
    // "watch-party/create" and "mobile/calls/start" cannot reach the id routes.
    const Route routes[] = {
        {"auth/login", "POST", false, [&](User *) { return login(request); }},
        {"auth/logout", "POST", true, [&](User *) {
             // Revokes only the token this request came with; other sessions of the user stay
             // valid.
             m_accounts.revoke(request.token);
             return ok(JSONValue::object({{QStringLiteral("logged_out"), true}}));
         }},
        {"anime", "GET", false, [&](User *) { return catalogPage(request); }},
        {"anime/#", "GET", false, [&](User *) {
             const Title *t = title(1);
             return t ? ok(m_catalog.animeJSON(*t)) : notFoundAnime();
         }},
        {"anime/#/episodes", "GET", false, [&](User *) {
             const Title *t = title(1);
             return t ? ok(m_catalog.episodesJSON(*t)) : notFoundAnime();
         }},
        {"anime/#/characters", "GET", false, [&](User *) {
             const Title *t = title(1);
             if (!t)
                 return notFoundAnime();
             if (!Catalog::hasCharacterList(*t))
                 return fail(404, QStringLiteral("Список персонажей не найден."));
             JSONValue::Array list;
             for (const Character &character : m_catalog.characters(*t))
                 list.append(m_catalog.characterJSON(character));
             return ok(JSONValue::object({{QStringLiteral("characters"), JSONValue(list)}}));
         }},
        {"anime/#/similar", "GET", false, [&](User *) {
             const Title *t = title(1);
             if (!t)
                 return notFoundAnime();
             JSONValue::Array items;
             for (const Title *other : m_catalog.similar(*t, 8))
                 items.append(m_catalog.animeJSON(*other));
             return ok(JSONValue::object({{QStringLiteral("items"), JSONValue(items)}}));
         }},
        {"genres", "GET", false, [&](User *) {
             return ok(JSONValue::object({{QStringLiteral("genres"), m_catalog.genresJSON()}}));
         }},
        {"news", "GET", false, [&](User *) {
             const QList<JSONValue> all = m_catalog.news();
             // limit 1 to 50, default 20; page 1 to 100000, default 1.
             const int limit = queryInt(request.query(QStringLiteral("limit")), 20, 1, 50);
             const int page = queryInt(request.query(QStringLiteral("page")), 1, 1, 100000);
             JSONValue::Array items;
             // A page past the end slices to an empty list while total still reports every item.
             for (const JSONValue &item : all.mid(qsizetype(page - 1) * limit, limit))
                 items.append(m_catalog.newsJSON(item));
             return ok(paged(items, page, limit, int(all.size())));
         }},
        {"news/#", "GET", false, [&](User *) {
             // Linear search over all news, comparing the integer id.
             for (const JSONValue &item : m_catalog.news())
                 if (item["id"].integer() == id(1))
                     return ok(m_catalog.newsJSON(item));
             return fail(404, QStringLiteral("Новость не найдена."));
         }},
        {"schedule", "GET", false, [&](User *) { return ok(m_catalog.scheduleJSON()); }},
        {"mobile/anime/#/previews", "GET", false, [&](User *) {
             // Index 2, since these paths start with "mobile/anime".
             const Title *t = title(2);
             return t ? ok(m_catalog.previewsJSON(*t)) : notFoundAnime();
         }},
        {"mobile/player/#/#/streams", "GET", false, [&](User *) {
             const Title *t = title(2);
             return t ? streams(*t, id(3)) : notFoundAnime();
         }},
        {"mobile/profile", "GET", true, [&](User *user) { return ok(m_accounts.profileJSON(*user)); }},
        {"mobile/profile/update", "POST", true, [&](User *user) { return updateProfile(request, *user); }},
        {"mobile/favorites/#", "POST", true, [&](User *user) {
             const Title *t = title(2);
             if (!t)
                 return notFoundAnime();
             // Without "favorited" the call toggles, like the site's heart button.
             const bool favorited = request.body.contains(QStringLiteral("favorited")) ? request.body["favorited"].boolean()
                                                                                         : !user->favorites.contains(t->id);
             if (favorited)
                 user->favorites.insert(t->id);
             else
                 user->favorites.remove(t->id);
             return ok(JSONValue::object({{QStringLiteral("anime_id"), t->id}, {QStringLiteral("favorited"), favorited}}));
         }},
        {"mobile/favorites/#", "DELETE", true, [&](User *user) {
             // No catalog check here: an unknown id still answers favorited false.
             user->favorites.remove(id(2));
             return ok(JSONValue::object({{QStringLiteral("anime_id"), id(2)}, {QStringLiteral("favorited"), false}}));
         }},
        {"mobile/history", "POST", true, [&](User *user) {
             const Title *t = m_catalog.title(int(request.body["anime_id"].integer()));
             if (!t)
                 return notFoundAnime();
             HistoryEntry entry;
             entry.animeID = t->id;
             entry.episode = int(request.body["episode_number"].integer());
             const auto position = number(request.body["position_ms"]);
             const auto duration = number(request.body["duration_ms"]);
             // The episode is only checked to be at least 1, not against the title's episode
             // count.
             if (entry.episode < 1 || !position || !duration || *position < 0 || *duration <= 0)
                 return fail(422, QStringLiteral("Некорректные данные просмотра."));
             // The position is clamped to the duration. progress is a percentage with one decimal:
             // 1000 of 3000 ms gives round(333.3) / 10 = 33.3.
             entry.positionMs = std::min(*position, *duration);
             entry.durationMs = *duration;
             entry.updatedAt = m_accounts.nowText();
             m_accounts.pushHistory(*user, entry);
             return ok(JSONValue::object({{QStringLiteral("saved"), true},
                                          {QStringLiteral("progress"), std::round(entry.positionMs / entry.durationMs * 1000) / 10}}));
         }},
        // Conversations, messages and friendships (Chats.cpp).
        {"mobile/messages", "GET", true, [&](User *user) { return chatAnswer(m_chats->conversations(*user)); }},
        {"mobile/messages/create", "POST", true, [&](User *user) { return chatAnswer(m_chats->create(*user, request.body)); }},
        {"mobile/messages/#", "GET", true, [&](User *user) {
             return chatAnswer(m_chats->page(*user, id(2), request.http.query()));
         }},
        {"mobile/messages/#", "POST", true, [&](User *user) { return chatMessage(request, *user, id(2)); }},
        {"mobile/messages/#/read", "POST", true, [&](User *user) { return chatAnswer(m_chats->markRead(*user, id(2))); }},
        {"friends", "GET", true, [&](User *user) { return chatAnswer(m_chats->friends(*user)); }},
        {"friends/requests", "GET", true, [&](User *user) { return chatAnswer(m_chats->requests(*user)); }},
        {"friends/search", "GET", true, [&](User *user) {
             return chatAnswer(m_chats->search(*user, request.query(QStringLiteral("q"))));
         }},
        {"friends/add/#", "POST", true, [&](User *user) { return chatAnswer(m_chats->friendship(*user, QStringLiteral("add"), id(2))); }},
        {"friends/accept/#", "POST", true, [&](User *user) { return chatAnswer(m_chats->friendship(*user, QStringLiteral("accept"), id(2))); }},
        {"friends/remove/#", "POST", true, [&](User *user) { return chatAnswer(m_chats->friendship(*user, QStringLiteral("remove"), id(2))); }},
        // Clubs and comments (Community.cpp).
        {"mobile/communities", "GET", false, [&](User *user) { return chatAnswer(m_community->clubs(user)); }},
        {"mobile/communities/#/join", "POST", true, [&](User *user) { return chatAnswer(m_community->join(*user, id(2))); }},
        {"comments/anime/#", "GET", false, [&](User *user) {
             return chatAnswer(m_community->comments(user, id(2), QUrlQuery(request.http.query())));
         }},
        {"comments", "POST", true, [&](User *user) { return chatAnswer(m_community->write(*user, request.body)); }},
        {"comments/#/like", "POST", true, [&](User *user) { return chatAnswer(m_community->like(*user, id(1))); }},
        {"comments/#", "DELETE", true, [&](User *user) { return chatAnswer(m_community->remove(*user, id(1))); }},
        {"mobile/notifications", "GET", true, [&](User *user) {
             JSONValue::Array items;
             int unread = 0;
             for (const Notification *notification : m_accounts.notifications(user->id)) {
                 items.append(m_accounts.notificationJSON(*notification));
                 // Unread means readAt is still empty.
                 unread += notification->readAt.isEmpty() ? 1 : 0;
             }
             return ok(JSONValue::object({{QStringLiteral("items"), JSONValue(items)}, {QStringLiteral("unread_count"), unread}}));
         }},
        {"mobile/notifications/read", "POST", true, [&](User *user) {
             // An id below 1, or none, marks every notification read and cannot give 404. A
             // specific id the user lacks gives 404. Already-read ones count as not updated.
             const qint64 only = request.body["id"].integer();
             int updated = 0;
             bool found = only < 1;
             for (Notification *notification : m_accounts.notifications(user->id)) {
                 if (only >= 1 && notification->id != only)
                     continue;
                 found = true;
                 if (notification->readAt.isEmpty()) {
                     notification->readAt = m_accounts.nowText();
                     ++updated;
                 }
             }
             if (!found)
                 return fail(404, QStringLiteral("Уведомление не найдено."));
             return ok(JSONValue::object({{QStringLiteral("updated"), updated}}));
         }},
        {"watch-party/invites", "GET", true, [&](User *user) {
             JSONValue::Array invites;
             for (const JSONValue &invite : m_accounts.invites(user->id))
                 invites.append(invite);
             return ok(JSONValue::object({{QStringLiteral("invites"), JSONValue(invites)}}));
         }},
        {"watch-party/create", "POST", true, [&](User *user) { return party(m_parties.create(*user, request.body)); }},
        {"watch-party/#", "GET", true, [&](User *user) { return party(m_parties.room(id(1), *user)); }},
        {"watch-party/#/join", "POST", true, [&](User *user) { return party(m_parties.join(id(1), *user)); }},
        {"watch-party/#/sync", "POST", true, [&](User *user) { return party(m_parties.sync(id(1), *user, request.body)); }},
        {"watch-party/#/chat", "GET", true, [&](User *user) {
             return party(m_parties.chat(id(1), *user, request.query(QStringLiteral("last_id"))));
         }},
        {"watch-party/#/chat", "POST", true, [&](User *user) { return party(m_parties.post(id(1), *user, request.body)); }},
        {"watch-party/#/ready", "POST", true, [&](User *user) { return party(m_parties.ready(id(1), *user)); }},
        {"watch-party/#/start", "POST", true, [&](User *user) { return party(m_parties.start(id(1), *user)); }},
        {"watch-party/#/end", "POST", true, [&](User *user) { return party(m_parties.end(id(1), *user)); }},
        {"watch-party/#/invite", "POST", true, [&](User *user) { return party(m_parties.invite(id(1), *user, request.body)); }},
        {"watch-party/#/leave", "POST", true, [&](User *user) { return party(m_parties.leave(id(1), *user)); }},
        {"mobile/calls/incoming", "GET", true, [&](User *user) {
             const Call *call = m_accounts.incomingCall(user->id);
             // A call the relay has accepted is no longer reported as incoming.
             if (call && m_calls->accepted(call->id))
                 call = nullptr;
             return ok(JSONValue::object({{QStringLiteral("call"), call ? m_accounts.callJSON(*call) : JSONValue()}}));
         }},
        {"mobile/calls/#/end", "POST", true, [&](User *user) {
             Call *call = m_accounts.call(id(2));
             // Users other than the caller and the callee get the same 404 as for a call that does
             // not exist.
             if (!call || (call->callerID != user->id && call->calleeID != user->id))
                 return fail(404, QStringLiteral("Звонок не найден."));
             // Ending again answers with the same ended call.
             call->ended = true;
             return ok(JSONValue::object({{QStringLiteral("call"), m_accounts.callJSON(*call)}}));
         }},
        // Call signalling (Calls.cpp).
        {"mobile/calls/start", "POST", true, [&](User *user) { return relayed(m_calls->start(*user, request.body)); }},
        {"mobile/calls/#", "GET", true, [&](User *user) { return relayed(m_calls->state(*user, id(2))); }},
        {"mobile/calls/#/accept", "POST", true, [&](User *user) { return relayed(m_calls->accept(*user, id(2), request.body)); }},
        {"mobile/calls/#/signals", "GET", true, [&](User *user) {
             return relayed(m_calls->signalsAfter(*user, id(2), request.query(QStringLiteral("after"))));
         }},
        {"mobile/calls/#/signal", "POST", true, [&](User *user) { return relayed(m_calls->signal(*user, id(2), request.body)); }},
    };

    // pathKnown separates a wrong method (405) from an unknown path (404). Sign-in is checked only
    // once the method matches, so a wrong method on a signed-in route gives 405 even without a
    // token.
    bool pathKnown = false;
    for (const Route &route : routes) {
        if (!is(route.pattern))
            continue;
        pathKnown = true;
        if (method != QLatin1String(route.method))
            continue;
        if (route.signedIn && !request.user)
            return fail(401, QStringLiteral("Authorization required"));
        return route.answer(request.user);
    }
    if (pathKnown)
        return fail(405, QStringLiteral("Method not allowed"));
    return fail(404, QStringLiteral("Not found"));
}

QHttpServerResponse StandinServer::login(Request &request)
{
    // The login is trimmed but the password is not, so spaces in a password count.
    const QString login = request.body["login"].string().trimmed();
    const QString password = request.body["password"].string();
    if (login.isEmpty() || password.isEmpty())
        return fail(422, QStringLiteral("Укажите логин и пароль."));
    User *user = m_accounts.userByLogin(login);
    // Unknown user and wrong password give the same 401. The ban is checked only after the
    // password passes.
    if (!user || !m_accounts.checkPassword(*user, password))
        return fail(401, QStringLiteral("Неверный логин или пароль."));
    if (user->banned)
        return fail(403, QStringLiteral("User is banned"));
    // expires_in is in seconds: kTokenDays days of 86400 seconds each.
    return ok(JSONValue::object({{QStringLiteral("token"), m_accounts.issueToken(*user)},
                                 {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                                 {QStringLiteral("expires_in"), Accounts::kTokenDays * 24 * 3600},
                                 {QStringLiteral("user"), m_accounts.userJSON(*user)}}));
}

QHttpServerResponse StandinServer::catalogPage(Request &request)
{
    CatalogQuery query;
    query.search = request.query(QStringLiteral("search"));
    query.sort = request.query(QStringLiteral("sort"));
    query.status = request.query(QStringLiteral("status"));
    query.kind = request.query(QStringLiteral("type"));
    query.genre = request.query(QStringLiteral("genre"));
    // limit 1 to 100, default 24; page 1 to 100000, default 1.
    const int limit = queryInt(request.query(QStringLiteral("limit")), 24, 1, 100);
    const int page = queryInt(request.query(QStringLiteral("page")), 1, 1, 100000);
    // The app sends the year field as typed: a text that is no year matches no title.
    const QString year = request.query(QStringLiteral("year")).trimmed();
    if (!year.isEmpty()) {
        const std::optional<int> value = yearFilter(year);
        // An empty page with total 0 and total_pages 0, without querying the catalog.
        if (!value)
            return ok(paged({}, page, limit, 0));
        query.year = *value;
    }

    const QList<const Title *> found = m_catalog.query(query);
    JSONValue::Array items;
    // Page 3 with limit 24 slices items 48 to 71 of the matches.
    for (const Title *title : found.mid(qsizetype(page - 1) * limit, limit))
        items.append(m_catalog.animeJSON(*title));
    return ok(paged(items, page, limit, int(found.size())));
}

QHttpServerResponse StandinServer::streams(const Title &title, int episode) const
{
    // Episodes range from 1 to releasedEpisodes, so a title with none released answers 404 for
    // every episode.
    if (episode < 1 || episode > title.releasedEpisodes)
        return fail(404, QStringLiteral("Серия пока недоступна."));
    const QString base = baseURL();
    const auto source = [](const QString &url, const QString &quality, const QString &translation, const QString &type) {
        return JSONValue::object({{QStringLiteral("url"), url},
                                  {QStringLiteral("quality"), quality},
                                  {QStringLiteral("translation"), translation},
                                  {QStringLiteral("translation_type"), type}});
    };
    // Every episode plays the one clip. The list holds what a real answer holds besides the
    // house voice-over (another team, a subtitled release, a relative master playlist), so the
    // app's choice of sources has something to choose from.
    JSONValue::Array sources;
    const QString voice = QStringLiteral("voice");
    const QString subs = QStringLiteral("subtitles");
    if (title.subtitles) {
        sources.append(source(base + QStringLiteral("media/clip/v0/index.m3u8?subs=1"), QStringLiteral("720p"), QStringLiteral("Mivora Субтитры"), subs));
        sources.append(source(base + QStringLiteral("media/clip/v1/index.m3u8?subs=1"), QStringLiteral("360p"), QStringLiteral("Mivora Субтитры"), subs));
        sources.append(source(base + QStringLiteral("media/clip/master.m3u8?team=2"), QStringLiteral("1080p"), QStringLiteral("Студия «Эхо»"), voice));
    } else {
        sources.append(source(base + QStringLiteral("media/clip/v1/index.m3u8"), QStringLiteral("360p"), QStringLiteral("Mivora"), voice));
        sources.append(source(base + QStringLiteral("media/clip/v0/index.m3u8"), QStringLiteral("720p"), QStringLiteral("Mivora"), voice));
        sources.append(source(QStringLiteral("/media/clip/master.m3u8"), QString(), QStringLiteral("Mivora "), voice));
        sources.append(source(base + QStringLiteral("media/clip/master.m3u8?team=2"), QStringLiteral("1080p"), QStringLiteral("Студия «Эхо»"), voice));
        sources.append(source(base + QStringLiteral("media/clip/v0/index.m3u8?subs=1"), QStringLiteral("720p"), QStringLiteral("Субтитры"), subs));
    }
    // The Referer header tells the player to send the service's own base URL with its media
    // requests.
    return ok(JSONValue::object({{QStringLiteral("anime_id"), title.id},
                                 {QStringLiteral("episode"), episode},
                                 {QStringLiteral("subtitle_release"), title.subtitles},
                                 {QStringLiteral("headers"), JSONValue::object({{QStringLiteral("Referer"), base}})},
                                 {QStringLiteral("sources"), JSONValue(sources)}}));
}

QHttpServerResponse StandinServer::updateProfile(Request &request, User &user)
{
    // The Content-Type header is passed whole, since parseMultipart needs its boundary.
    const auto parts = parseMultipart(request.header("Content-Type"), request.http.body());
    if (!parts)
        return fail(400, QStringLiteral("Ожидалась форма multipart/form-data."));
    // Only parts without a filename count as text fields, so a file part named "username" is
    // ignored.
    const auto text = [&](const QString &name) -> std::optional<QString> {
        const auto found = parts->constFind(name);
        if (found == parts->constEnd() || !found->fileName.isEmpty())
            return std::nullopt;
        return QString::fromUtf8(found->data);
    };

    // Everything is checked before anything changes, so a refused form changes nothing.
    const std::optional<QString> username = text(QStringLiteral("username"));
    const std::optional<QString> email = text(QStringLiteral("email"));
    // A missing or empty new_password leaves the password as it is.
    const QString newPassword = text(QStringLiteral("new_password")).value_or(QString());
    if (username) {
        if (QString error = checkName(*username); !error.isEmpty())
            return fail(422, error);
        // Passing the user's own id lets the user resubmit the current name; the same holds for
        // the email.
        if (m_accounts.nameTaken(*username, user.id))
            return fail(422, QStringLiteral("Это имя пользователя уже занято."));
    }
    if (email) {
        if (QString error = checkEmail(*email); !error.isEmpty())
            return fail(422, error);
        if (m_accounts.emailTaken(*email, user.id))
            return fail(422, QStringLiteral("Этот email уже используется."));
    }
    if (!newPassword.isEmpty()) {
        // The current password is required only when a new one is set.
        if (!m_accounts.checkPassword(user, text(QStringLiteral("current_password")).value_or(QString())))
            return fail(422, QStringLiteral("Текущий пароль указан неверно."));
        if (QString error = checkNewPassword(newPassword, text(QStringLiteral("new_password_confirmation")).value_or(QString()));
            !error.isEmpty())
            return fail(422, error);
    }
    QByteArray avatarJPEG;
    // An empty avatar part counts as no avatar.
    if (const auto avatar = parts->constFind(QStringLiteral("avatar")); avatar != parts->constEnd() && !avatar->data.isEmpty()) {
        if (avatar->data.size() > kMaxAvatarBytes)
            return fail(413, QStringLiteral("Аватар должен быть меньше 2 МБ."));
        // Re-encoded rather than stored as sent: only pixels reach the uploads folder.
        QImage image = QImage::fromData(avatar->data);
        if (image.isNull())
            return fail(422, QStringLiteral("Не удалось прочитать изображение аватара."));
        // Only larger images shrink, to fit a 512 box with the aspect kept: 2048x1024 becomes
        // 512x256.
        if (image.width() > 512 || image.height() > 512)
            image = image.scaled(512, 512, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QBuffer buffer(&avatarJPEG);
        buffer.open(QIODevice::WriteOnly);
        // RGB32 drops any alpha channel before JPEG encoding at quality 85. If encoding yields
        // nothing, the avatar is left unchanged.
        image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 85);
    }
    if (!avatarJPEG.isEmpty()) {
        // Each upload gets a fresh name, the user id plus 8 random hex digits, such as
        // "avatars/7-0a1b2c3d.jpg".
        const QString name = QStringLiteral("avatars/%1-%2.jpg").arg(user.id).arg(QRandomGenerator::system()->generate(), 8, 16, QChar(u'0'));
        QDir().mkpath(QDir(m_folder.uploadsFolder()).filePath(QStringLiteral("avatars")));
        QFile file(QDir(m_folder.uploadsFolder()).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(avatarJPEG) != avatarJPEG.size())
            return fail(500, QStringLiteral("Не удалось сохранить аватар."));
        // Stored relative to the uploads folder, which staticFile serves under /uploads/.
        user.avatar = name;
    }
    // Fields change only after every check and the avatar write have passed.
    if (username)
        user.username = *username;
    if (email)
        user.email = *email;
    if (!newPassword.isEmpty())
        m_accounts.setPassword(user, newPassword);
    return ok(JSONValue::object({{QStringLiteral("user"), m_accounts.userJSON(user)}}));
}

// Serves GET and POST /register, GET /anime/<id>, POST /standin/ring, GET /login and GET /.
// Everything else, including other methods on these paths, gets the HTML 404.
QHttpServerResponse StandinServer::page(Request &request)
{
    const QStringList &p = request.path;
    if (p.size() == 1 && p[0] == QLatin1String("register")) {
        if (request.method == QLatin1String("GET"))
            return registrationForm(QString(), 200, QString(), QString());
        if (request.method == QLatin1String("POST"))
            return registration(request);
    }
    if (p.size() == 2 && p[0] == QLatin1String("anime") && request.method == QLatin1String("GET")) {
        // A non-numeric or unknown id falls through to the 404 page.
        if (const auto id = positiveID(p[1]))
            if (const Title *title = m_catalog.title(*id))
                return publicAnimePage(*title);
    }
    if (p.size() == 2 && p[0] == QLatin1String("standin") && p[1] == QLatin1String("ring") && request.method == QLatin1String("POST"))
        return ring(request);
    if (p.size() == 1 && p[0] == QLatin1String("login") && request.method == QLatin1String("GET"))
        return html(pageShell(QStringLiteral("Вход"), QStringLiteral("<h1>Аккаунт создан</h1><p>Войдите в приложении Mivora с новым именем и паролем.</p>")), 200);
    if (p.isEmpty() && request.method == QLatin1String("GET")) {
        QString list;
        for (const Title &title : m_catalog.titles())
            list += QStringLiteral("<li><a href=\"/anime/%1\">%2</a></li>\n").arg(title.id).arg(escaped(title.titleRu));
        return html(pageShell(QStringLiteral("Каталог"), QStringLiteral("<h1>Mivora</h1>\n<p><a href=\"/register\">Регистрация</a></p>\n<ul>\n%1</ul>").arg(list)), 200);
    }
    return html(pageShell(QStringLiteral("Не найдено"), QStringLiteral("<h1>Страница не найдена</h1>")), 404);
}

QHttpServerResponse StandinServer::registrationForm(const QString &message, int status, const QString &username, const QString &email)
{
    // Every render issues a fresh session and token. The session goes in a cookie scoped to
    // /register, and the token in a hidden field; registration needs both to match.
    const QString session = m_accounts.newFormSession();
    const QString token = m_accounts.formToken(session);
    // The page text must not say "уже" anywhere except in the taken-name message: the app reads
    // that word as "name or email taken".
    const QString error = message.isEmpty() ? QString() : QStringLiteral("<div class=\"form-error\" role=\"alert\">%1</div>\n").arg(escaped(message));
    const QString form = QStringLiteral(
        "<h1>Регистрация</h1>\n%1"
        "<form method=\"post\" action=\"/register\" class=\"register-form\">\n"
        "  <input type=\"hidden\" name=\"_csrf_token\" value=\"%2\">\n"
        "  <label>Имя пользователя <input type=\"text\" name=\"username\" value=\"%3\" required></label>\n"
        "  <label>Email <input type=\"email\" name=\"email\" value=\"%4\" required></label>\n"
        "  <label>Пароль <input type=\"password\" name=\"password\" required></label>\n"
        "  <label>Повторите пароль <input type=\"password\" name=\"password_confirmation\" required></label>\n"
        "  <button type=\"submit\">Создать аккаунт</button>\n"
        "</form>\n<p>Есть аккаунт? Войдите в приложении.</p>")
                             .arg(error, escaped(token), escaped(username), escaped(email));
    QHttpServerResponse response = html(pageShell(QStringLiteral("Регистрация"), form), status);
    response.addHeader("Set-Cookie", "mivora_form=" + session.toLatin1() + "; Path=/register; HttpOnly; Secure; SameSite=Lax");
    response.addHeader("Cache-Control", "no-store");
    return response;
}

QHttpServerResponse StandinServer::registration(Request &request)
{
    const QByteArray origin = request.header("Origin");
    const QString ownOrigin = baseURL().chopped(1);
    if (!origin.isEmpty() && QString::fromUtf8(origin) != ownOrigin
        && QString::fromUtf8(origin) != QStringLiteral("https://localhost:%1").arg(m_port))
        return html(pageShell(QStringLiteral("Ошибка"), QStringLiteral("<h1>Запрос отклонён</h1>")), 403);

    QString formSession;
    for (const QByteArray &cookie : request.header("Cookie").split(';')) {
        const QByteArray trimmed = cookie.trimmed();
        // 12 is the length of "mivora_form="; if the cookie appears more than once, the last one
        // wins.
        if (trimmed.startsWith("mivora_form="))
            formSession = QString::fromLatin1(trimmed.mid(12));
    }
    const QHash<QString, QString> form = parseURLEncoded(request.http.body());
    const QString username = form.value(QStringLiteral("username"));
    const QString email = form.value(QStringLiteral("email"));
    // Checked before any field, so a stale form gets a new one with a fresh token and 403, keeping
    // the typed name and email.
    if (!m_accounts.consumeFormToken(formSession, form.value(QStringLiteral("_csrf_token"))))
        return registrationForm(QStringLiteral("Срок действия формы истёк. Отправьте её ещё раз."), 403, username, email);

    const QString password = form.value(QStringLiteral("password"));
    // Only the first error is shown, checked in the order name, email, password.
    QString error = checkName(username);
    if (error.isEmpty())
        error = checkEmail(email);
    if (error.isEmpty())
        error = checkNewPassword(password, form.value(QStringLiteral("password_confirmation")));
    if (!error.isEmpty())
        return registrationForm(error, 422, username, email);
    if (m_accounts.nameTaken(username) || m_accounts.emailTaken(email))
        return registrationForm(QStringLiteral("Пользователь с таким именем или email уже зарегистрирован."), 200, username, email);

    m_accounts.addUser(username, email, password);
    // A 302 to the login page that page serves; the query string is ignored there.
    QHttpServerResponse response("text/html; charset=utf-8", QByteArray("<a href=\"/login?registered=1\">Войти</a>"), Status::Found);
    response.addHeader("Location", "/login?registered=1");
    return response;
}

QHttpServerResponse StandinServer::publicAnimePage(const Title &title) const
{
    QString cast;
    // The cast section appears only when the catalog says the title shows its cast on the page.
    if (Catalog::hasCastOnPage(title)) {
        QString cards;
        for (const Character &character : m_catalog.characters(title)) {
            QString voices;
            // Voice names are escaped, bolded and joined with ", ".
            for (const QString &voice : character.voices)
                voices += (voices.isEmpty() ? QString() : QStringLiteral(", ")) + QStringLiteral("<strong>%1</strong>").arg(escaped(voice));
            cards += QStringLiteral(
                         "<article class=\"cast-card\" data-cast-open=\"cast-character-%1\">\n"
                         "  <img class=\"cast-card__image\" src=\"%2\" alt=\"%3\" loading=\"lazy\">\n"
                         "  <div class=\"cast-card__name\">%3</div>\n"
                         "  <div class=\"cast-card__original\">%4</div>\n"
                         "  <span class=\"cast-card__role\">%5</span>\n"
                         "  <p class=\"cast-card__voices\">Озвучивание: %6</p>\n"
                         "</article>\n")
                         .arg(character.id)
                         .arg(escaped(character.image), escaped(character.nameRu), escaped(character.name), escaped(character.role), voices);
        }
        cast = QStringLiteral("<section class=\"anime-cast\" id=\"cast\">\n<h2>Персонажи</h2>\n%1</section>\n").arg(cards);
    }
    // The poster is looked up by title id under /uploads/posters/.
    const QString content = QStringLiteral("<article class=\"anime-page\">\n<h1>%1</h1>\n<p class=\"anime-page__original\">%2</p>\n"
                                           "<img src=\"/uploads/posters/%3.jpg\" alt=\"%1\">\n<div class=\"anime-page__description\">%4</div>\n</article>\n%5")
                                .arg(escaped(title.titleRu), escaped(title.titleOriginal))
                                .arg(title.id)
                                .arg(title.description, cast);
    return html(pageShell(title.titleRu, content), 200);
}

QHttpServerResponse StandinServer::ring(Request &request)
{
    // A development control, not part of the service: makes someone call a user, so the
    // incoming-call dialog can be seen. Guarded by the API key like the JSON interface.
    if (!constantTimeEqual(request.header("X-API-Key"), m_apiKey.toUtf8()))
        return fail(401, QStringLiteral("Invalid API key"));
    // An empty body counts as "{}". An invalid body leaves options null, so every default applies:
    // callee 1, caller 2, "audio".
    const auto body = JSONValue::decode(request.http.body().isEmpty() ? QByteArray("{}") : request.http.body());
    const JSONValue options = body.value_or(JSONValue());
    const int callee = options.contains(QStringLiteral("user_id")) ? int(options["user_id"].integer()) : 1;
    const int caller = options.contains(QStringLiteral("caller_id")) ? int(options["caller_id"].integer()) : 2;
    const QString type = options["call_type"].string().isEmpty() ? QStringLiteral("audio") : options["call_type"].string();
    // Both users must exist and differ.
    if (!m_accounts.user(callee) || !m_accounts.user(caller) || callee == caller)
        return fail(422, QStringLiteral("Unknown caller or callee"));
    return ok(JSONValue::object({{QStringLiteral("call"), m_accounts.callJSON(m_accounts.ring(caller, callee, type))}}));
}

QHttpServerResponse StandinServer::chatMessage(Request &request, User &user, int conversationID)
{
    const QByteArray contentType = request.header("Content-Type");
    // A non-multipart request sends the JSON content field with no file.
    if (!contentType.toLower().startsWith("multipart/"))
        return chatAnswer(m_chats->send(user, conversationID, request.body["content"].string(), std::nullopt));
    const auto parts = parseMultipart(contentType, request.http.body());
    if (!parts)
        return fail(400, QStringLiteral("Некорректная форма."));
    std::optional<Chats::File> file;
    // The file part counts only when it carries a filename.
    if (const auto part = parts->constFind(QStringLiteral("file")); part != parts->constEnd() && !part->fileName.isEmpty())
        file = Chats::File{part->fileName, part->contentType, part->data};
    // A missing content part gives an empty default part, so the text is empty.
    const QString content = QString::fromUtf8(parts->value(QStringLiteral("content")).data);
    return chatAnswer(m_chats->send(user, conversationID, content, file));
}
