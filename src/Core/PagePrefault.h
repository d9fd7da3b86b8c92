#pragma once

// Makes a buffer's pages resident on a worker, ahead of the GUI thread's writes into it: filling
// a fresh buffer of megabytes would otherwise cost the GUI thread a page fault, and a cleared
// page, for every 4 KiB. What the buffer holds is never read or changed, so the writes may go on
// meanwhile.
//
//   m_body.reserve(length);
//   m_prefault.start(m_body.data(), m_body.capacity());
//   ... reads into m_body ...
//   m_prefault.stop();            // before m_body is freed or handed on
//
// stop(), and the destructor, return once no page of the buffer is being touched (at most one
// slice's wait); a buffer freed before that would have its memory touched by whoever gets it next.

#include <QtGlobal>

#include <memory>

class QThreadPool;

class PagePrefault
{
public:
    PagePrefault() = default;
    PagePrefault(PagePrefault &&other) noexcept;
    PagePrefault &operator=(PagePrefault &&other) noexcept;
    PagePrefault(const PagePrefault &) = delete;
    PagePrefault &operator=(const PagePrefault &) = delete;
    ~PagePrefault();

    // Stops any earlier buffer's prefault, then starts on the whole pages of this one. Not for a
    // buffer under kSliceBytes, not while the application is quitting, and nowhere the system
    // cannot do it without touching content.
    void start(char *data, qsizetype size);
    void stop();

    // What is touched at a time between two looks at whether it is still wanted.
    static constexpr qsizetype kSliceBytes = 1024 * 1024;
    // The one worker every prefault runs on.
    static QThreadPool &pool();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
