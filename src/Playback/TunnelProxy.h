#pragma once

// TunnelProxy: an HTTP proxy on 127.0.0.1 that only ever tunnels (CONNECT host:port); a plain
// request is answered 403 and never forwarded. FFmpeg's http protocol follows a redirect from
// https to plain http by itself, below any check of ours; with this proxy as its "http_proxy",
// https still goes out end to end (TLS verified against the real host), while a plain request
// ends here and no plain byte leaves the machine.
//
//   TunnelProxy proxy;                              // serves on a thread of its own
//   av_dict_set(&options, "http_proxy", proxy.url().constData(), 0);
//
// It lives as long as the engine or session that uses it; destroying it closes every tunnel.

#include <QByteArray>

#include <memory>

class QThread;

class TunnelProxy
{
public:
    TunnelProxy();
    ~TunnelProxy();
    TunnelProxy(const TunnelProxy &) = delete;
    TunnelProxy &operator=(const TunnelProxy &) = delete;

    // "http://127.0.0.1:<port>"; empty when it could not listen (then nothing may be opened).
    QByteArray url() const { return m_url; }
    // Plain requests refused so far (any thread).
    int refused() const;

    class Server;

private:
    std::unique_ptr<QThread> m_thread;
    Server *m_server = nullptr; // lives on m_thread
    QByteArray m_url;
};
