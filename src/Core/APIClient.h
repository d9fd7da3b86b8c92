#pragma once

// APIClient: builds the service's JSON requests and reads its reply envelope.
//
//   APIClient client(APIConfiguration::bundled());           // owns a default ServiceSession
//   HTTPRequest request = client.makeRequest("anime", {{"page", "2"}}, "GET", token);
//   HTTPReply reply = co_await client.session().send(request, cancellation);
//   JSONValue data = APIClient::unwrap(reply.body, reply.response);  // or throws APIError
//
// makeRequest throws APIError::configuration; unwrap throws APIError::server/invalidResponse.
// Both are pure and keep no state between requests.

#include "Core/APIConfiguration.h"
#include "Core/APIError.h"
#include "Core/JSONValue.h"
#include "Core/ServiceSession.h"

#include <QMap>
#include <QString>

#include <memory>
#include <optional>

class APIClient
{
public:
    // Without a session the client builds the default service session.
    explicit APIClient(APIConfiguration configuration, std::shared_ptr<ServiceSession> session = nullptr);

    const APIConfiguration &configuration() const { return m_configuration; }
    ServiceSession &session() const { return *m_session; }

    // base URL + "api/v1/" + path, the non-empty query values sorted by name, the key headers
    // and, with a token, the bearer headers. No body, no content type.
    HTTPRequest makeRequest(const QString &path, const QMap<QString, QString> &query = {},
                            const QByteArray &method = "GET", const std::optional<QString> &token = std::nullopt) const;

    // The envelope's "data" (null when missing) of a 2xx reply whose "success" is true.
    static JSONValue unwrap(const QByteArray &body, const HTTPResponse &response);

    static constexpr const char *userAgent = "Mivora-iOS/1.0";

private:
    APIConfiguration m_configuration;
    std::shared_ptr<ServiceSession> m_session;
};
