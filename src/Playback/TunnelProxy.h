#pragma once

// TunnelProxy: an HTTP proxy on 127.0.0.1 that only ever tunnels (CONNECT host:port); a plain
// request is answered 403 and never forwarded. FFmpeg's http protocol follows a redirect from
// https to plain http by itself, below any check of ours; with this proxy as its "http_proxy",
// https still goes out end to end (TLS verified against the real host), while a plain request
// ends here and no plain byte leaves the machine.
//
// Every local user can reach a loopback port, so the proxy serves only whoever knows its
// credential, a random one of each proxy, carried in url() as user and password (FFmpeg and mpv
// send it as "Proxy-Authorization: Basic" after the first answer, 407, asks for it). And it
// tunnels only where the address being opened leads:
//   - the host and port of that address, and of every address allow() names (a playlist's
//     variants, segments and keys, an entry a playlist leads to);
//   - any other host (an https redirect to another host, a playlist's host the opener never got
//     to see) only on port 443 and only when every address it resolves to is a public one: no
//     loopback, private, link-local, shared or multicast network. The tunnel then goes to the
//     address that was checked.
// Anything else is answered 403.
//
//   TunnelProxy proxy(streamURL);                   // serves on a thread of its own
//   av_dict_set(&options, "http_proxy", proxy.url().constData(), 0);
//
// Make one for as long as a player item or a download needs it: destroying it closes every
// tunnel, and its port and credential are gone with it.

#include <QByteArray>
#include <QUrl>

#include <memory>

class QHostAddress;
class QThread;

class TunnelProxy
{
public:
    // Tunnels to the host and port of `address` (and see above).
    explicit TunnelProxy(const QUrl &address = QUrl());
    ~TunnelProxy();
    TunnelProxy(const TunnelProxy &) = delete;
    TunnelProxy &operator=(const TunnelProxy &) = delete;

    // "http://mivora:<credential>@127.0.0.1:<port>"; empty when it could not listen (then
    // nothing may be opened). Holds the credential: never log or show it.
    QByteArray url() const { return m_url; }
    // Lets tunnels go to the host and port of the https address `address` too. Any thread.
    void allow(const QUrl &address);
    // Requests refused so far, plain ones and tunnels to a host nobody named (any thread).
    // Requests without the credential are not counted: they reach no one.
    int refused() const;

    // Proxies that exist now, and tunnels they have opened so far, in the whole process.
    static int existing();
    static int tunnelsOpened();
    // An address on the public internet, where a tunnel to a host nobody named may go.
    static bool isPublicAddress(const QHostAddress &address);

    class Server;

private:
    std::unique_ptr<QThread> m_thread;
    Server *m_server = nullptr; // lives on m_thread
    QByteArray m_url;
};
