/*
 * Keeps drafts per key for the current account; find and keep both clear every draft first when
 * the account revision they are given differs from the last one seen.
 */
#include "Data/Drafts.h"

#include <utility>

void Drafts::follow(qint64 accountRevision)
{
    if (m_accountRevision == accountRevision)
        return;
    m_accountRevision = accountRevision;
    // The revision is stored before the clear, so repeated calls with the new revision keep later
    // drafts.
    m_drafts.clear();
}

std::optional<Drafts::Draft> Drafts::find(const QString &key, qint64 accountRevision)
{
    follow(accountRevision);
    const auto found = m_drafts.constFind(key);
    if (found == m_drafts.cend())
        return std::nullopt;
    return *found;
}

void Drafts::keep(const QString &key, qint64 accountRevision, Draft draft)
{
    follow(accountRevision);
    if (draft.empty())
        m_drafts.remove(key);
    else
        m_drafts.insert(key, std::move(draft));
}
