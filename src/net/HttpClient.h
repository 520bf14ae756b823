#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vantor::net {

// One HTTP/1.1 exchange as the URL check and the HTTP SMS gateway make it:
// the first request and the redirects that follow it, at most maxRequests
// requests in all, within one time limit.
struct HttpRequest {
    std::string url;              // http:// only
    int defaultPort = 80;         // used when the URL names no port
    std::string method = "HEAD";  // GET, HEAD, POST, PUT, OPTIONS, TRACE or DELETE
    std::string body;             // POST and PUT
    // The Content-Type header; empty sends none.
    std::string contentType;
    // Further headers, sent when their value is not empty.
    std::vector<std::pair<std::string, std::string>> headers;
    // Headers that may carry secrets (a bearer token, an API key): sent like
    // `headers`, but only while the redirects stay on the scheme, host and
    // port of the first request.
    std::vector<std::pair<std::string, std::string>> privateHeaders;
    // Basic authentication, sent with the first request, and with a redirect
    // only while the redirects stay on the same scheme, host and port.
    std::string username;
    std::string password;
    // Used when the host is not empty and the port is not 0.
    std::string proxyHost;
    int proxyPort = 0;
    std::string proxyUsername;
    std::string proxyPassword;
    // Sent as it is in the Cookie header of the first request; when it is
    // not empty, cookies the server sets go with the redirects of the same
    // exchange (by the cookies' own rules), and none at all once a redirect
    // has left the first request's scheme, host and port. Empty: no cookie
    // on any request.
    std::string cookie;
    int timeoutMs = 5000;  // the connect and the whole exchange
    int maxRequests = 5;
    // How much of the last answer's body to keep; 0 keeps none.
    std::size_t keepBody = 0;
};

struct HttpResult {
    bool ok = false;         // a 2xx answer, or a redirect as the last allowed answer
    std::string statusLine;  // the last one read, trimmed; empty when none
    int statusCode = 0;      // 0 when no answer came
    std::string error;       // why it failed; the status line for a refused status
    int requests = 0;        // requests sent
    int port = 0;            // the port of the last request's URL, as in effect
    std::string body;        // the start of the last answer's body (see keepBody)
};

// Performs the exchange; never throws. Thread-safe: each call has its own
// handle.
HttpResult PerformHttp(const HttpRequest& request);

// A URL as it may be shown or logged: the password of every user info
// ("scheme://user:password@host") replaced by "***". The text is not
// otherwise parsed or changed.
std::string UrlForDisplay(const std::string& url);
// The same without its query and fragment, for a URL whose query may carry
// secrets (a gateway's "?password=...").
std::string UrlWithoutQuery(const std::string& url);

// Form encoding of one name or value: ASCII letters and digits stay, a blank
// becomes "+", every other byte "%" and two upper-case hexadecimal digits.
std::string FormEncode(const std::string& text);

// The port of a URL that names none, from the configured one: 0, 80 and 443
// all give 80 (only plain http is spoken), any other is kept.
constexpr int HttpDefaultPort(int configured) {
    return (configured == 0 || configured == 80 || configured == 443) ? 80 : configured;
}

}  // namespace vantor::net
