#include "App/PartyLink.h"

#include <QRegularExpression>

std::optional<qint64> partyLinkID(const QString &link)
{
    const qsizetype colon = link.indexOf(QLatin1Char(':'));
    if (colon < 0 || QStringView(link).left(colon) != QLatin1String("mivora"))
        return std::nullopt;

    QStringView rest = QStringView(link).mid(colon + 1);
    if (!rest.startsWith(QLatin1String("//")))
        return std::nullopt; // no host
    rest = rest.mid(2);
    const qsizetype end = rest.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (end >= 0)
        rest = rest.left(end);

    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    QStringView host = slash < 0 ? rest : rest.left(slash);
    QStringView path = slash < 0 ? QStringView() : rest.mid(slash);
    // The host without user information and port.
    if (const qsizetype at = host.lastIndexOf(QLatin1Char('@')); at >= 0)
        host = host.mid(at + 1);
    if (const qsizetype port = host.indexOf(QLatin1Char(':')); port >= 0)
        host = host.left(port);
    if (host != QLatin1String("party"))
        return std::nullopt;

    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // With no slash in the path, lastIndexOf gives -1 and the whole (empty) path is taken, which
    // then fails the emptiness check.
    const QStringView last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // Anchored on the whole text: "$" alone would also match before a final newline.
    static const QRegularExpression integer(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    if (last.isEmpty() || !integer.match(last).hasMatch())
        return std::nullopt;

    bool ok = false;
    const qint64 id = last.toLongLong(&ok);
    // toLongLong fails beyond 64 bits, so an over-long digit run gives nothing; "0" and "-5" pass
    // the pattern but are below 1.
    if (!ok || id < 1)
        return std::nullopt;
    return id;
}
