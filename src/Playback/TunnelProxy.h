#pragma once

// TunnelProxy: an HTTP proxy on 127.0.0.1 that only ever tunnels (CONNECT host:port); a plain
// request is answered 403 and never forwarded. FFmpeg's http protocol follows a redirect from
// https to plain http by itself, below any check of ours; with this proxy as its "http_proxy",
// https still goes out end to end (TLS verified against the real host), while a plain request
// ends here and no plain byte leaves the machine.
//
// Every local user can reach a loopback port, so the proxy serves only whoever knows its
// credential, a random one of each proxy, carried in url() as user and password (FFmpeg and mpv
// send it as "Proxy-Authorization: Basic" after the first answer, 407, asks for it). A
// connection that has not sent its whole request head within kHeadLimit is closed, and of the
// connections still waiting for theirs at most kMaxWaiting are kept (the oldest go first).
// And it tunnels only where the address being opened leads:
//   - the host and port of that address (the item or download it was made for), wherever that
//     host resolves to;
//   - any other host (one a playlist names for its variants, segments, keys or entries, an https
//     redirect to another host) only on port 443 and only when every address it resolves to is
//     a public one: no loopback, private, link-local, shared or multicast network.
// Either way the name is resolved here, off the caller's thread, and the tunnel goes to the
// addresses that were resolved (and checked), each in turn until one answers (the first may be of
// a family this machine cannot reach, or its route may drop the attempt without a word: each but
// the last has kConnectLimit).
// Anything else is answered 403.
//
//   TunnelProxy proxy(streamURL);                   // serves on a thread of its own
//   av_dict_set(&options, "http_proxy", proxy.url().constData(), 0);
//
// Make one for as long as a player item or a download needs it: destroying it closes every
// tunnel, and its port and credential are gone with it.

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class Clock;
class QHostAddress;
class QHostInfo;
class QObject;
class QTcpSocket;
class QThread;

class TunnelProxy
{
public:
    // Longest time from a connection's arrival to the end of its request head, counted in steps
    // of kHeadTick (a late head is closed between one tick before the limit and the limit).
    static constexpr std::chrono::milliseconds kHeadLimit{5000};
    static constexpr std::chrono::milliseconds kHeadTick{1000};
    // Longest wait for one address of a host to answer before the next is tried,
    // counted in steps of kHeadTick too (an address whose route silently drops the attempt would
    // otherwise hold every request for the socket's own limit). Long enough for one lost SYN,
    // which the system sends again after a second.
    static constexpr std::chrono::milliseconds kConnectLimit{3000};
    // Connections whose head has not arrived yet, at most.
    static constexpr int kMaxWaiting = 64;

    // How a tunnel reaches a host: what the name resolves to (`done` called once, on `context`'s
    // thread), and a connection to one address of it that was let through. Both run on the
    // proxy's thread. By default the system's resolver and a plain connection; tests lead public
    // addresses to listeners of their own.
    struct Network
    {
        std::function<void(const QString &name, QObject *context, std::function<void(const QHostInfo &)> done)> resolve;
        std::function<void(QTcpSocket &socket, const QHostAddress &address, quint16 port)> connect;
    };

    // Tunnels to the host and port of `address` (and see above); heads are timed on the
    // system's clock.
    explicit TunnelProxy(const QUrl &address = QUrl());
    // The same, heads timed on `clock`, whose alarms are set and rung on the calling thread: it
    // runs an event loop and destroys the proxy (tests: a ManualClock of their own).
    TunnelProxy(const QUrl &address, Clock &clock);
    // The same, hosts reached through `network`.
    TunnelProxy(const QUrl &address, Clock &clock, Network network);
    ~TunnelProxy();
    TunnelProxy(const TunnelProxy &) = delete;
    TunnelProxy &operator=(const TunnelProxy &) = delete;

    // "http://mivora:<credential>@127.0.0.1:<port>"; empty when it could not listen (then
    // nothing may be opened). Holds the credential: never log or show it.
    QByteArray url() const { return m_url; }
    // Requests refused so far, plain ones and tunnels to a host nobody named (any thread).
    // Requests without the credential are not counted: they reach no one.
    int refused() const;
    // Connections open now whose request head has not arrived yet (any thread).
    int waiting() const;

    // Proxies that exist now, and tunnels they have opened so far, in the whole process.
    static int existing();
    static int tunnelsOpened();
    // An address on the public internet, where a tunnel to a host nobody named may go.
    static bool isPublicAddress(const QHostAddress &address);

    class Server;
    class Metronome;

private:
    TunnelProxy(const QUrl &address, Clock *clock, Network network);

    std::unique_ptr<QThread> m_thread;
    Server *m_server = nullptr; // lives on m_thread
    // Ticks of a clock given by the caller, on the caller's thread; none on the system clock
    // (the server ticks on its own thread then).
    std::unique_ptr<Metronome> m_metronome;
    QByteArray m_url;
};
