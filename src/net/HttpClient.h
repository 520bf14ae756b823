// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/Tls.h"

namespace vantor::net {

// One HTTP/1.1 exchange as the URL check and the HTTP SMS gateway make it:
// the first request and the redirects that follow it, at most maxRequests
// requests in all, within one time limit.
struct HttpRequest {
    std::string url;  // http:// or https://
    // Used when the URL names no port; one outside 0 to 65535 fails the
    // exchange before anything is sent.
    int defaultPort = 80;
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
    // The certificate checks of https requests.
    TlsOptions tls;
};

struct HttpResult {
    bool ok = false;         // a 2xx answer, or a redirect as the last allowed answer
    std::string statusLine;  // the last one read, trimmed; empty when none
    int statusCode = 0;      // 0 when no answer came
    std::string error;       // why it failed; the status line for a refused status
    int requests = 0;        // requests sent
    int port = 0;            // the port of the last request's URL, as in effect
    std::string body;        // the start of the last answer's body (see keepBody)
    bool usedTls = false;    // some request of the exchange went over https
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

// Whether the URL starts with "https://" in any case.
bool IsHttpsUrl(std::string_view url);

// The port of a URL that names none, from the configured one. For http, 0,
// 80 and 443 all give 80; for https, 0 and 443 give 443. Any other is kept.
int HttpDefaultPort(std::string_view url, int configured);

// Puts "http://" in front of a URL unless it starts with "http://" or
// "https://" in any case; the empty text stays empty.
std::string CompleteUrl(const std::string& text);

}  // namespace vantor::net
