// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/socket.h>
#include <unistd.h>

#include <netinet/in.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/ThreadURLCheck.h"
#include "net/TextProtocol.h"
#include "support/FakeHttpServer.h"
#include "support/FakeServer.h"
#include "support/HostileTls.h"
#include "support/RunCheck.h"
#include "support/ScopedEnv.h"

namespace vantor::engine {
namespace {

using namespace std::chrono_literals;
using test::FakeConnection;
using test::FakeServer;
using test::SeenHttpRequest;

// A whole response with a Content-Length that matches its body (which stays
// empty in answers to HEAD).
std::string Response(const std::string& statusLine, const std::string& headers = {},
                     const std::string& body = {}) {
    return statusLine + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::string Ok() {
    return Response("HTTP/1.1 200 OK");
}

using HttpFake = test::FakeHttpServer;
using Reply = test::HttpReply;

HttpFake::Responder Always(std::string text) {
    return HttpFake::Always(std::move(text));
}

CheckSettings Settings(const std::string& url, int port, int timeoutMs = 5000) {
    CheckSettings settings;
    settings.serviceKey = "17";
    settings.host = url;
    settings.port = port;
    settings.timeoutMs = timeoutMs;
    return settings;
}

UrlCheckRequest Get() {
    UrlCheckRequest request;
    request.method = "Get";
    return request;
}

CheckResult RunUrl(const CheckSettings& settings, const UrlCheckRequest& request) {
    return test::RunCheck(std::make_unique<ThreadURLCheck>(settings, request));
}

std::string Prefix(const std::string& url, int port) {
    return "[" + url + ":" + std::to_string(port) + "] ";
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort {
public:
    RefusingPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            m_port = ntohs(addr.sin_port);
        }
    }
    ~RefusingPort() { ::close(m_fd); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// ---------------------------------------------------------------------------
// URL completion

TEST(UrlCompletion, AddsHttpUnlessTheUrlStartsWithHttpOrHttpsInAnyCase) {
    EXPECT_EQ(CompleteUrl(""), "");
    EXPECT_EQ(CompleteUrl("h/x"), "http://h/x");
    EXPECT_EQ(CompleteUrl("HtTp://h"), "HtTp://h");
    EXPECT_EQ(CompleteUrl("http://127.0.0.1:81/a?b=c"), "http://127.0.0.1:81/a?b=c");
    EXPECT_EQ(CompleteUrl("http:/h"), "http://http:/h");
    EXPECT_EQ(CompleteUrl("http"), "http://http");
    EXPECT_EQ(CompleteUrl("https://h/x"), "https://h/x");
    EXPECT_EQ(CompleteUrl("HTTPS://h"), "HTTPS://h");
    EXPECT_EQ(CompleteUrl("https:/h"), "http://https:/h");
    EXPECT_EQ(CompleteUrl("ftp://h/x"), "http://ftp://h/x");
}

// The service port counts only when the URL names none.
TEST(UrlCompletion, DefaultPortFollowsTheScheme) {
    EXPECT_EQ(net::HttpDefaultPort("http://h/", 0), 80);
    EXPECT_EQ(net::HttpDefaultPort("http://h/", 443), 80);
    EXPECT_EQ(net::HttpDefaultPort("http://h/", 8080), 8080);
    EXPECT_EQ(net::HttpDefaultPort("HTTPS://h/", 0), 443);
    EXPECT_EQ(net::HttpDefaultPort("https://h/", 443), 443);
    EXPECT_EQ(net::HttpDefaultPort("https://h/", 80), 80);
    EXPECT_EQ(net::HttpDefaultPort("https://h/", 8443), 8443);
}

// A URL that carries a second scheme fails before any name is looked up or
// any connection is made.
TEST(UrlCompletion, OnlyHttpAndHttpsUrlsAreChecked) {
    HttpFake server(Always(Ok()));
    const std::string address = "127.0.0.1:" + std::to_string(server.port()) + "/x";
    for (const std::string& url : {"http://https://" + address, "ftp://" + address}) {
        SCOPED_TRACE(url);
        const auto start = std::chrono::steady_clock::now();
        const CheckResult result = RunUrl(Settings(url, server.port()), Get());
        EXPECT_FALSE(result.passed);
        EXPECT_EQ(result.statusWord, "Failed");
        EXPECT_EQ(result.detail.rfind(Prefix(url, server.port()) + ":", 0), 0u) << result.detail;
        EXPECT_NE(result.detail.find("Only http and https"), std::string::npos) << result.detail;
        EXPECT_LT(SecondsSince(start), 1.0);
    }
    EXPECT_EQ(server.connections(), 0);
}

// ---------------------------------------------------------------------------
// Outcome and detail texts

TEST(UrlCheckDetail, SuccessShowsTheUrlTheRecordPortAndTheTrimmedStatusLine) {
    HttpFake server(Always(Response("HTTP/1.1 200 OK  ", "X-Note: fine\r\n", "hello")));
    const std::string url = server.url("/status/page?x=1");
    CheckSettings settings = Settings(url, server.port());
    settings.originTag = kOriginSetup;
    settings.retrySetting = 2;
    settings.alarms.syslog = true;
    const CheckResult result = RunUrl(settings, Get());
    EXPECT_TRUE(result.passed);
    EXPECT_EQ(result.statusWord, "Passed");
    EXPECT_EQ(result.detail, Prefix(url, server.port()) + "HTTP/1.1 200 OK");
    EXPECT_EQ(result.kind, "URL");
    EXPECT_EQ(result.originTag, "Setup");
    EXPECT_EQ(result.serviceKey, "17");
    EXPECT_EQ(result.retryFlag, 1);
    EXPECT_TRUE(result.alarms.syslog);
    EXPECT_EQ(result.host, url);
    EXPECT_EQ(result.port, server.port());
    ASSERT_EQ(server.requestsNow().size(), 1u);
    EXPECT_EQ(server.requestsNow()[0].target, "/status/page?x=1");
}

TEST(UrlCheckDetail, EveryTwoHundredStatusPasses) {
    for (const std::string status :
         {"HTTP/1.1 201 Created", "HTTP/1.1 204 No Content", "HTTP/1.0 299 Odd But Fine"}) {
        SCOPED_TRACE(status);
        HttpFake server(Always(Response(status)));
        const CheckResult result = RunUrl(Settings(server.url(), server.port()), Get());
        EXPECT_TRUE(result.passed);
        EXPECT_EQ(result.detail, Prefix(server.url(), server.port()) + status);
    }
}

// An interim 1xx answer is not the outcome: the detail shows the final one.
TEST(UrlCheckDetail, InterimAnswerIsNotTheStatusLine) {
    HttpFake server(Always("HTTP/1.1 100 Continue\r\n\r\n" + Response("HTTP/1.1 200 Final")));
    UrlCheckRequest request;
    request.method = "Post";
    request.postFields = {"a=1"};
    const CheckResult result = RunUrl(Settings(server.url("/x"), server.port()), request);
    EXPECT_TRUE(result.passed) << result.detail;
    EXPECT_EQ(result.detail, Prefix(server.url("/x"), server.port()) + "HTTP/1.1 200 Final");
}

// A 1xx that no final status follows is the answer: it fails with its status
// line as the error, at once when the server closes, else at the time limit.
TEST(UrlCheckDetail, InterimStatusThatIsTheLastAnswerFailsWithItsStatusLine) {
    for (const bool closes : {true, false}) {
        for (const std::string status : {"HTTP/1.1 100 X", "HTTP/1.1 102 Processing"}) {
            SCOPED_TRACE(status + (closes ? ", then close" : ", then silence"));
            FakeServer server([&](FakeConnection& connection) {
                if (test::ReadHttpRequest(connection)) {
                    connection.send(status + "\r\n\r\n");
                    if (closes) {
                        connection.close();
                    } else {
                        connection.waitForClose();
                    }
                }
            });
            const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/x";
            const auto start = std::chrono::steady_clock::now();
            const CheckResult result = RunUrl(Settings(url, server.port(), 1500), Get());
            const double seconds = SecondsSince(start);
            EXPECT_FALSE(result.passed);
            EXPECT_EQ(result.detail, Prefix(url, server.port()) + status + ":" + status);
            EXPECT_LT(seconds, closes ? 1.0 : 3.0);
        }
    }
}

TEST(UrlCheckDetail, RefusedStatusRepeatsTheStatusLineAsTheError) {
    const std::vector<std::string> statuses = {"HTTP/1.1 404 Not Found",
                                               "HTTP/1.1 500 Internal Server Error",
                                               "HTTP/1.1 401 Go Away", "HTTP/1.0 400 Bad"};
    for (const std::string& status : statuses) {
        SCOPED_TRACE(status);
        HttpFake server(Always(Response(status, {}, "<html>nope</html>")));
        const CheckResult result = RunUrl(Settings(server.url("/x"), server.port()), Get());
        EXPECT_FALSE(result.passed);
        EXPECT_EQ(result.statusWord, "Failed");
        EXPECT_EQ(result.detail, Prefix(server.url("/x"), server.port()) + status + ":" + status);
        EXPECT_EQ(server.requestsNow().size(), 1u);
    }
}

TEST(UrlCheckDetail, RefusedConnectionHasNoStatusLine) {
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/x";
    const CheckResult result = RunUrl(Settings(url, 80), Get());
    EXPECT_FALSE(result.passed);
    const std::string head = Prefix(url, 80) + ":";
    ASSERT_EQ(result.detail.rfind(head, 0), 0u) << result.detail;
    const std::string error = result.detail.substr(head.size());
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error, net::Trim(error));
}

// ---------------------------------------------------------------------------
// Port choice

TEST(UrlCheckPort, UrlPortWinsAndTheDetailShowsTheRecordPort) {
    HttpFake server(Always(Ok()));
    const std::string url = server.url("/x");
    const CheckResult result = RunUrl(Settings(url, 80), Get());
    EXPECT_TRUE(result.passed) << result.detail;
    EXPECT_EQ(result.detail, Prefix(url, 80) + "HTTP/1.1 200 OK");
    EXPECT_EQ(server.connections(), 1);
}

TEST(UrlCheckPort, UrlWithoutPortUsesTheRecordPort) {
    HttpFake server(Always(Ok()));
    const std::string url = "http://127.0.0.1/x";
    const CheckResult result = RunUrl(Settings(url, server.port()), Get());
    EXPECT_TRUE(result.passed) << result.detail;
    EXPECT_EQ(result.detail, Prefix(url, server.port()) + "HTTP/1.1 200 OK");
    ASSERT_EQ(server.requestsNow().size(), 1u);
    EXPECT_EQ(server.requestsNow()[0].target, "/x");
    EXPECT_EQ(server.requestsNow()[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
}

TEST(UrlCheckPort, WellKnownAndZeroRecordPortsMeanPortEighty) {
    const std::pair<int, int> cases[] = {{0, 80}, {80, 80}, {443, 80}, {8080, 8080}, {81, 81}};
    for (const auto& [recordPort, used] : cases) {
        SCOPED_TRACE(recordPort);
        const ThreadURLCheck check(Settings("http://127.0.0.1/x", recordPort), Get());
        EXPECT_EQ(check.httpRequest().defaultPort, used);
    }
}

// A record port that no URL can use fails the check with the mail checks'
// words, instead of going to port 80; a port in the URL still wins over it.
TEST(UrlCheckPort, ARecordPortOutOfRangeFailsAUrlWithoutPort) {
    for (const int recordPort : {65536, 70000, -1}) {
        SCOPED_TRACE(recordPort);
        const std::string url = "http://127.0.0.1/x";
        const CheckResult result = RunUrl(Settings(url, recordPort), Get());
        EXPECT_FALSE(result.passed);
        EXPECT_EQ(result.detail, Prefix(url, recordPort) + ":Port " + std::to_string(recordPort) +
                                     " is out of range");
    }
    HttpFake server(Always(Ok()));
    const CheckResult withPort = RunUrl(Settings(server.url("/x"), 70000), Get());
    EXPECT_TRUE(withPort.passed) << withPort.detail;
    EXPECT_EQ(server.connections(), 1);
}

// ---------------------------------------------------------------------------
// Methods and bodies

struct MethodCase {
    std::string stored;
    std::string wire;
};

class UrlCheckMethod : public ::testing::TestWithParam<MethodCase> {};

TEST_P(UrlCheckMethod, SendsTheMappedMethod) {
    HttpFake server(Always(Ok()));
    UrlCheckRequest request;
    request.method = GetParam().stored;
    const CheckResult result = RunUrl(Settings(server.url("/m"), server.port()), request);
    EXPECT_TRUE(result.passed) << result.detail;
    const auto requests = server.requestsNow();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine, GetParam().wire + " /m HTTP/1.1");
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlCheckMethod,
    ::testing::Values(MethodCase{"Get", "GET"}, MethodCase{"Post", "POST"},
                      MethodCase{"Trace", "TRACE"}, MethodCase{"Put", "PUT"},
                      MethodCase{"Delete", "DELETE"}, MethodCase{"Head", "HEAD"},
                      MethodCase{"Options", "OPTIONS"}, MethodCase{"GET", "HEAD"},
                      MethodCase{"get", "HEAD"}, MethodCase{"", "HEAD"}, MethodCase{"POST", "HEAD"},
                      MethodCase{"Patch", "HEAD"}),
    [](const ::testing::TestParamInfo<MethodCase>& info) {
        return (info.param.stored.empty() ? std::string("Empty") : info.param.stored) + "_" +
               std::to_string(info.index);
    });

// Sends one check with the request and returns what the server read.
SeenHttpRequest SendOnce(const UrlCheckRequest& request) {
    HttpFake server(Always(Ok()));
    const CheckResult result = RunUrl(Settings(server.url("/form"), server.port()), request);
    EXPECT_TRUE(result.passed) << result.detail;
    const auto requests = server.requestsNow();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? SeenHttpRequest{} : requests[0];
}

TEST(UrlCheckBody, PostSendsTheFieldsFormEncoded) {
    UrlCheckRequest request;
    request.method = "Post";
    request.postFields = {"name=John Smith", "city=Z\xC3\xBCrich&Co", "flag", "eq=a=b",
                          "sym=~*._-+/"};
    const SeenHttpRequest seen = SendOnce(request);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body,
              "name=John+Smith&city=Z%C3%BCrich%26Co&flag=&eq=a%3Db&sym=%7E%2A%2E%5F%2D%2B%2F");
    EXPECT_EQ(seen.header("Content-Length"), std::to_string(seen.body.size()));
    EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.count("Content-Type"), 1);
}

TEST(UrlCheckBody, PostContentTypeIsFormUnlessAnotherIsConfigured) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "application/x-www-form-urlencoded"},
        {"text/html", "application/x-www-form-urlencoded"},
        {"TEXT/Html", "application/x-www-form-urlencoded"},
        {"application/json", "application/json"},
        {"text/plain; charset=utf-8", "text/plain; charset=utf-8"},
    };
    for (const auto& [configured, sent] : cases) {
        SCOPED_TRACE(configured);
        UrlCheckRequest request;
        request.method = "Post";
        request.contentType = configured;
        request.postFields = {"a=1"};
        const SeenHttpRequest seen = SendOnce(request);
        EXPECT_EQ(seen.header("Content-Type"), sent);
        EXPECT_EQ(seen.body, "a=1");
    }
}

TEST(UrlCheckBody, PostWithoutFieldsSendsAnEmptyBody) {
    UrlCheckRequest request;
    request.method = "Post";
    const SeenHttpRequest seen = SendOnce(request);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.header("Content-Length"), "0");
    EXPECT_EQ(seen.body, "");
    EXPECT_EQ(seen.count("Transfer-Encoding"), 0);
}

TEST(UrlCheckBody, PutSendsEachLineWithItsLineEnd) {
    UrlCheckRequest request;
    request.method = "Put";
    request.contentType = "text/plain";
    request.postFields = {"a=1 2", "just text", ""};
    const SeenHttpRequest seen = SendOnce(request);
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_EQ(seen.body, "a=1 2\r\njust text\r\n\r\n");
    EXPECT_EQ(seen.header("Content-Length"), std::to_string(seen.body.size()));
    EXPECT_EQ(seen.header("Content-Type"), "text/plain");
}

TEST(UrlCheckBody, PutWithoutContentTypeSendsNone) {
    UrlCheckRequest request;
    request.method = "Put";
    request.postFields = {"x=y"};
    const SeenHttpRequest seen = SendOnce(request);
    EXPECT_EQ(seen.body, "x=y\r\n");
    EXPECT_EQ(seen.count("Content-Type"), 0);
}

// A large body goes at once: no "Expect: 100-continue" that would stall a
// server that does not answer it.
TEST(UrlCheckBody, LargeBodiesAreSentWithoutWaitingForContinue) {
    for (const std::string method : {"Post", "Put"}) {
        SCOPED_TRACE(method);
        UrlCheckRequest request;
        request.method = method;
        request.postFields = {"big=" + std::string(200000, 'v')};
        const auto start = std::chrono::steady_clock::now();
        const SeenHttpRequest seen = SendOnce(request);
        EXPECT_EQ(seen.count("Expect"), 0);
        EXPECT_EQ(seen.body.size(), method == "Put" ? 200006u : 200004u);
        EXPECT_LT(SecondsSince(start), 0.9);
    }
}

// The record's content type goes with every method, body or not.
TEST(UrlCheckBody, MethodsWithoutBodySendNoBodyButTheContentType) {
    for (const std::string method : {"Get", "Head", "Delete", "Options", "Trace"}) {
        SCOPED_TRACE(method);
        UrlCheckRequest request;
        request.method = method;
        request.contentType = "text/plain";
        request.postFields = {"a=1"};
        const SeenHttpRequest seen = SendOnce(request);
        EXPECT_EQ(seen.body, "");
        EXPECT_EQ(seen.header("Content-Type"), "text/plain");
        EXPECT_EQ(seen.count("Content-Type"), 1);
    }
}

// ---------------------------------------------------------------------------
// Redirects

TEST(UrlCheckRedirect, FollowsARedirectToTheFinalAnswer) {
    HttpFake server([](const SeenHttpRequest& request, int) {
        if (request.target == "/old") {
            return Reply{Response("HTTP/1.1 301 Moved Permanently", "Location: /new?q=1\r\n")};
        }
        return Reply{Response("HTTP/1.1 200 Fine")};
    });
    const CheckResult result = RunUrl(Settings(server.url("/old"), server.port()), Get());
    EXPECT_TRUE(result.passed) << result.detail;
    EXPECT_EQ(result.detail, Prefix(server.url("/old"), server.port()) + "HTTP/1.1 200 Fine");
    const auto requests = server.requestsNow();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].requestLine, "GET /new?q=1 HTTP/1.1");
}

TEST(UrlCheckRedirect, FifthRedirectEndsTheRunAsPassed) {
    HttpFake server([](const SeenHttpRequest&, int index) {
        const std::string n = std::to_string(index + 1);
        return Reply{Response("HTTP/1.1 302 Found " + n, "Location: /hop" + n + "\r\n")};
    });
    const CheckResult result = RunUrl(Settings(server.url("/start"), server.port()), Get());
    EXPECT_TRUE(result.passed) << result.detail;
    EXPECT_EQ(result.detail, Prefix(server.url("/start"), server.port()) + "HTTP/1.1 302 Found 5");
    std::this_thread::sleep_for(200ms);  // a sixth request would have come by now
    const auto requests = server.requestsNow();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].target, "/start");
    EXPECT_EQ(requests[4].target, "/hop4");
}

TEST(UrlCheckRedirect, AbsoluteLocationToAnotherServerIsFollowed) {
    HttpFake target(Always(Response("HTTP/1.1 200 Elsewhere")));
    HttpFake origin(Always(Response("HTTP/1.1 307 Temporary Redirect",
                                    "Location: " + target.url("/landing") + "\r\n")));
    UrlCheckRequest request = Get();
    request.username = "alice";
    request.password = "open sesame";
    const CheckResult result = RunUrl(Settings(origin.url("/"), origin.port()), request);
    EXPECT_TRUE(result.passed) << result.detail;
    EXPECT_EQ(result.detail, Prefix(origin.url("/"), origin.port()) + "HTTP/1.1 200 Elsewhere");
    ASSERT_EQ(target.requestsNow().size(), 1u);
    EXPECT_EQ(target.requestsNow()[0].target, "/landing");
    // The credentials were given for the first server only.
    EXPECT_EQ(origin.requestsNow()[0].header("Authorization"), "Basic YWxpY2U6b3BlbiBzZXNhbWU=");
    EXPECT_EQ(target.requestsNow()[0].count("Authorization"), 0);
}

// Header info and the configured cookie may carry a token or a session:
// they stay with the first server, across its own redirects, and never
// reach another one (another port is another server).
TEST(UrlCheckRedirect, PrivateHeadersAndCookieStayWithTheFirstServer) {
    HttpFake target(Always(Response("HTTP/1.1 200 Elsewhere")));
    HttpFake origin([&target](const SeenHttpRequest& request, int) {
        const std::string next = request.target == "/a" ? "/b" : target.url("/landing");
        return Reply{Response("HTTP/1.1 302 Found", "Location: " + next + "\r\n")};
    });
    UrlCheckRequest request = Get();
    request.headerData = "Authorization: Bearer t0ken\r\nX-Api-Key: k3y";
    request.cookie = "session=s3cret";
    request.userAgent = "Probe/1";
    EXPECT_TRUE(RunUrl(Settings(origin.url("/a"), origin.port()), request).passed);
    const auto first = origin.requestsNow();
    ASSERT_EQ(first.size(), 2u);
    for (const auto& seen : first) {
        EXPECT_EQ(seen.header("Authorization"), "Bearer t0ken") << seen.target;
        EXPECT_EQ(seen.header("X-Api-Key"), "k3y") << seen.target;
    }
    EXPECT_EQ(first[0].header("Cookie"), "session=s3cret");
    ASSERT_EQ(target.requestsNow().size(), 1u);
    const SeenHttpRequest other = target.requestsNow()[0];
    EXPECT_EQ(other.count("Authorization"), 0);
    EXPECT_EQ(other.count("X-Api-Key"), 0);
    EXPECT_EQ(other.count("Cookie"), 0);
    EXPECT_EQ(other.header("User-Agent"), "Probe/1") << "plain headers still go";
}

TEST(UrlCheckRedirect, NotModifiedFails) {
    HttpFake server(Always(Response("HTTP/1.1 304 Not Modified", "Location: /other\r\n")));
    const CheckResult result = RunUrl(Settings(server.url("/x"), server.port()), Get());
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.detail, Prefix(server.url("/x"), server.port()) +
                                 "HTTP/1.1 304 Not Modified:HTTP/1.1 304 Not Modified");
    EXPECT_EQ(server.requestsNow().size(), 1u);
}

TEST(UrlCheckRedirect, RedirectWithoutLocationFails) {
    HttpFake server(Always(Response("HTTP/1.1 302 Found")));
    const CheckResult result = RunUrl(Settings(server.url("/x"), server.port()), Get());
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.detail,
              Prefix(server.url("/x"), server.port()) + "HTTP/1.1 302 Found:HTTP/1.1 302 Found");
    EXPECT_EQ(server.requestsNow().size(), 1u);
}

TEST(UrlCheckRedirect, RedirectToAnotherSchemeFails) {
    HttpFake server(Always(Response("HTTP/1.1 302 Found", "Location: ftp://127.0.0.1/x\r\n")));
    const CheckResult result = RunUrl(Settings(server.url("/x"), server.port()), Get());
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(
        result.detail.rfind(Prefix(server.url("/x"), server.port()) + "HTTP/1.1 302 Found:", 0), 0u)
        << result.detail;
    EXPECT_EQ(server.requestsNow().size(), 1u);
}

TEST(UrlCheckRedirect, SeeOtherTurnsAPostIntoAGetWithoutBody) {
    HttpFake server([](const SeenHttpRequest& request, int) {
        if (request.method == "POST") {
            return Reply{Response("HTTP/1.1 303 See Other", "Location: /done\r\n")};
        }
        return Reply{Ok()};
    });
    UrlCheckRequest request;
    request.method = "Post";
    request.postFields = {"a=1"};
    const CheckResult result = RunUrl(Settings(server.url("/submit"), server.port()), request);
    EXPECT_TRUE(result.passed) << result.detail;
    const auto requests = server.requestsNow();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, "a=1");
    EXPECT_EQ(requests[1].requestLine, "GET /done HTTP/1.1");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[1].count("Content-Type"), 0);
}

// ---------------------------------------------------------------------------
// Time limit

TEST(UrlCheckTimeout, SilentServerFailsAfterTheTimeout) {
    HttpFake server([](const SeenHttpRequest&, int) { return Reply{Ok(), 60s}; });
    const auto start = std::chrono::steady_clock::now();
    const CheckResult result = RunUrl(Settings(server.url("/x"), server.port(), 1500), Get());
    const double seconds = SecondsSince(start);
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.detail.rfind(Prefix(server.url("/x"), server.port()) + ":", 0), 0u)
        << result.detail;
    EXPECT_GT(result.detail.size(), Prefix(server.url("/x"), server.port()).size() + 1);
    EXPECT_GE(seconds, 1.4);
    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ(server.requestsNow().size(), 1u);
}

TEST(UrlCheckTimeout, ZeroOrNegativeTimeoutMeansFiveSeconds) {
    for (const int setting : {0, -1, -5000}) {
        SCOPED_TRACE(setting);
        const ThreadURLCheck check(Settings("http://127.0.0.1/", 80, setting), Get());
        EXPECT_EQ(check.timeoutMs(), 5000);
        EXPECT_EQ(check.httpRequest().timeoutMs, 5000);
    }
    const ThreadURLCheck check(Settings("http://127.0.0.1/", 80, 1234), Get());
    EXPECT_EQ(check.httpRequest().timeoutMs, 1234);
}

// One limit covers the redirects as well: five slow answers cannot add up.
TEST(UrlCheckTimeout, TheLimitCoversTheWholeRedirectChain) {
    HttpFake server([](const SeenHttpRequest&, int index) {
        return Reply{
            Response("HTTP/1.1 302 Found", "Location: /r" + std::to_string(index) + "\r\n"), 600ms};
    });
    const auto start = std::chrono::steady_clock::now();
    const CheckResult result = RunUrl(Settings(server.url("/x"), server.port(), 1500), Get());
    const double seconds = SecondsSince(start);
    EXPECT_FALSE(result.passed) << result.detail;
    EXPECT_LT(seconds, 2.5);
    EXPECT_LE(server.requestsNow().size(), 3u);
}

// ---------------------------------------------------------------------------
// Authentication and proxy

TEST(UrlCheckAuth, BasicCredentialsGoWithTheFirstRequest) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"alice", "open sesame", "Basic YWxpY2U6b3BlbiBzZXNhbWU="},
        {"alice", "", "Basic YWxpY2U6"},
        {"", "only-pass", "Basic Om9ubHktcGFzcw=="},
    };
    for (const auto& [user, password, expected] : cases) {
        SCOPED_TRACE(user + ":" + password);
        UrlCheckRequest request = Get();
        request.username = user;
        request.password = password;
        const SeenHttpRequest seen = SendOnce(request);
        EXPECT_EQ(seen.header("Authorization"), expected);
        EXPECT_EQ(seen.count("Authorization"), 1);
    }
    EXPECT_EQ(SendOnce(Get()).count("Authorization"), 0);
}

// The password of the URL's user info is used for the request and shown
// nowhere: not in the detail, not in the host that the alarm backup names.
TEST(UrlCheckAuth, PasswordInTheUrlIsSentButNeverShown) {
    HttpFake server(Always(Response("HTTP/1.1 404 Not Found")));
    const std::string at = "127.0.0.1:" + std::to_string(server.port()) + "/x?q=1";
    const CheckResult result =
        RunUrl(Settings("http://admin:topsecret@" + at, server.port()), Get());
    ASSERT_EQ(server.requestsNow().size(), 1u);
    EXPECT_EQ(server.requestsNow()[0].header("Authorization"), "Basic YWRtaW46dG9wc2VjcmV0");
    EXPECT_EQ(result.host, "http://admin:***@" + at);
    EXPECT_EQ(result.detail, Prefix("http://admin:***@" + at, server.port()) +
                                 "HTTP/1.1 404 Not Found:HTTP/1.1 404 Not Found");
}

TEST(UrlCheckAuth, CredentialsFollowARedirectOnTheSameServer) {
    HttpFake server([](const SeenHttpRequest& request, int) {
        if (request.target == "/a") {
            return Reply{Response("HTTP/1.1 302 Found", "Location: /b\r\n")};
        }
        return Reply{Ok()};
    });
    UrlCheckRequest request = Get();
    request.username = "alice";
    request.password = "open sesame";
    EXPECT_TRUE(RunUrl(Settings(server.url("/a"), server.port()), request).passed);
    const auto requests = server.requestsNow();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Authorization"), "Basic YWxpY2U6b3BlbiBzZXNhbWU=");
}

TEST(UrlCheckProxy, RequestGoesToTheProxyInAbsoluteForm) {
    HttpFake proxy(Always(Response("HTTP/1.1 200 Via Proxy")));
    // Nothing listens on the origin: only the proxy may be asked.
    RefusingPort origin;
    const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/page?q=1";
    UrlCheckRequest request = Get();
    request.proxyHost = "127.0.0.1";
    request.proxyPort = proxy.port();
    request.proxyUsername = "proxyuser";
    request.proxyPassword = "pr0xy pass";
    const CheckResult result = RunUrl(Settings(url, 80), request);
    EXPECT_TRUE(result.passed) << result.detail;
    EXPECT_EQ(result.detail, Prefix(url, 80) + "HTTP/1.1 200 Via Proxy");
    const auto requests = proxy.requestsNow();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine, "GET " + url + " HTTP/1.1");
    EXPECT_EQ(requests[0].header("Proxy-Authorization"), "Basic cHJveHl1c2VyOnByMHh5IHBhc3M=");
    EXPECT_EQ(requests[0].count("Authorization"), 0);
}

TEST(UrlCheckProxy, NoProxyUserSendsNoProxyAuthorization) {
    HttpFake proxy(Always(Ok()));
    UrlCheckRequest request = Get();
    request.proxyHost = "127.0.0.1";
    request.proxyPort = proxy.port();
    request.username = "alice";
    request.password = "open sesame";
    const std::string url = "http://127.0.0.1:9/x";
    EXPECT_TRUE(RunUrl(Settings(url, 80), request).passed);
    const auto requests = proxy.requestsNow();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, url);
    EXPECT_EQ(requests[0].count("Proxy-Authorization"), 0);
    EXPECT_EQ(requests[0].header("Authorization"), "Basic YWxpY2U6b3BlbiBzZXNhbWU=");
}

TEST(UrlCheckProxy, IncompleteProxySettingsSendDirectly) {
    HttpFake proxy(Always(Ok()));
    HttpFake server(Always(Ok()));
    const std::pair<std::string, int> cases[] = {{"127.0.0.1", 0}, {"", proxy.port()}};
    for (const auto& [host, port] : cases) {
        SCOPED_TRACE(host + ":" + std::to_string(port));
        UrlCheckRequest request = Get();
        request.proxyHost = host;
        request.proxyPort = port;
        request.proxyUsername = "proxyuser";
        EXPECT_TRUE(RunUrl(Settings(server.url("/d"), server.port()), request).passed);
    }
    const auto requests = server.requestsNow();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& seen : requests) {
        EXPECT_EQ(seen.target, "/d");
        EXPECT_EQ(seen.count("Proxy-Authorization"), 0);
    }
    EXPECT_EQ(proxy.connections(), 0);
}

// The proxy is the record's choice alone: neither http_proxy nor no_proxy
// from the environment changes where the request goes.
TEST(UrlCheckProxy, EnvironmentDoesNotChooseTheProxy) {
    HttpFake proxy(Always(Response("HTTP/1.1 200 Proxy")));
    HttpFake server(Always(Response("HTTP/1.1 200 Direct")));
    {
        test::ScopedEnv httpProxy("http_proxy", proxy.url(""));
        test::ScopedEnv allProxy("ALL_PROXY", proxy.url(""));
        const CheckResult result = RunUrl(Settings(server.url("/"), server.port()), Get());
        EXPECT_EQ(result.detail, Prefix(server.url("/"), server.port()) + "HTTP/1.1 200 Direct");
    }
    {
        test::ScopedEnv noProxy("no_proxy", "127.0.0.1,localhost");
        test::ScopedEnv noProxyUpper("NO_PROXY", "*");
        UrlCheckRequest request = Get();
        request.proxyHost = "127.0.0.1";
        request.proxyPort = proxy.port();
        const CheckResult result = RunUrl(Settings(server.url("/"), server.port()), request);
        EXPECT_EQ(result.detail, Prefix(server.url("/"), server.port()) + "HTTP/1.1 200 Proxy");
    }
    EXPECT_EQ(server.requestsNow().size(), 1u);
    EXPECT_EQ(proxy.requestsNow().size(), 1u);
}

// ---------------------------------------------------------------------------
// Headers

TEST(UrlCheckHeaders, ConfiguredHeadersAreSentAsGiven) {
    UrlCheckRequest request = Get();
    request.referer = "http://127.0.0.1/from";
    request.userAgent = "VantorProbe/2.0 (test)";
    request.accept = "text/html, */*;q=0.1";
    request.acceptCharSet = "utf-8";
    request.acceptEncoding = "identity";
    request.acceptLanguage = "de-CH, en;q=0.5";
    const SeenHttpRequest seen = SendOnce(request);
    EXPECT_EQ(seen.header("Referer"), "http://127.0.0.1/from");
    EXPECT_EQ(seen.header("User-Agent"), "VantorProbe/2.0 (test)");
    EXPECT_EQ(seen.header("Accept"), "text/html, */*;q=0.1");
    EXPECT_EQ(seen.header("Accept-Charset"), "utf-8");
    EXPECT_EQ(seen.header("Accept-Encoding"), "identity");
    EXPECT_EQ(seen.header("Accept-Language"), "de-CH, en;q=0.5");
    for (const char* name : {"Referer", "User-Agent", "Accept", "Accept-Charset", "Accept-Encoding",
                             "Accept-Language"}) {
        EXPECT_EQ(seen.count(name), 1) << name;
    }
}

// Apart from Host, a request with nothing configured carries no header at
// all: no library defaults such as "Accept: */*".
TEST(UrlCheckHeaders, EmptySettingsSendNoHeaders) {
    for (const std::string method : {"Get", "Head", "Options"}) {
        SCOPED_TRACE(method);
        UrlCheckRequest request;
        request.method = method;
        const SeenHttpRequest seen = SendOnce(request);
        std::vector<std::string> names;
        for (const auto& header : seen.headers) {
            names.push_back(header.first);
        }
        EXPECT_EQ(names, std::vector<std::string>{"Host"});
    }
}

TEST(UrlCheckHeaders, HeaderInfoLinesOfNameAndValueAreAdded) {
    UrlCheckRequest request = Get();
    request.headerData =
        "X-One: 1\r\n"
        "not a header line\r\n"
        "X-Two:   two words  \n"
        "Bad Name: v\n"
        ": no name\n"
        "X-Empty:\n"
        "\n"
        "X-Colons: a: b: c";
    const SeenHttpRequest seen = SendOnce(request);
    std::vector<std::pair<std::string, std::string>> extra;
    for (const auto& header : seen.headers) {
        if (header.first != "Host") {
            extra.push_back(header);
        }
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"X-One", "1"}, {"X-Two", "two words"}, {"X-Colons", "a: b: c"}};
    EXPECT_EQ(extra, expected);
}

// ---------------------------------------------------------------------------
// Cookies

TEST(UrlCheckCookie, ConfiguredCookieGoesUnchangedWithTheFirstRequestOnly) {
    HttpFake server([](const SeenHttpRequest& request, int) {
        if (request.target == "/login") {
            return Reply{Response("HTTP/1.1 302 Found",
                                  "Set-Cookie: sid=abc123; Path=/\r\nLocation: /step\r\n")};
        }
        if (request.target == "/step") {
            return Reply{Response("HTTP/1.1 302 Found", "Location: /home\r\n")};
        }
        return Reply{Ok()};
    });
    UrlCheckRequest request = Get();
    request.cookie = "theme=dark;lang=en-US;  odd = spaced ";
    const CheckResult result = RunUrl(Settings(server.url("/login"), server.port()), request);
    EXPECT_TRUE(result.passed) << result.detail;
    const auto requests = server.requestsNow();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("Cookie"), "theme=dark;lang=en-US;  odd = spaced ");
    EXPECT_EQ(requests[0].count("Cookie"), 1);
    // The cookie the server set goes with every later request of this run;
    // the configured one does not.
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].header("Cookie"), "sid=abc123");
        EXPECT_EQ(requests[i].count("Cookie"), 1);
    }
}

HttpFake::Responder SetsACookieAndRedirects() {
    return [](const SeenHttpRequest& request, int) {
        if (request.target == "/set") {
            return Reply{Response("HTTP/1.1 302 Found",
                                  "Set-Cookie: sid=abc123; Path=/\r\nLocation: /done\r\n")};
        }
        return Reply{Ok()};
    };
}

TEST(UrlCheckCookie, ServerCookiesDoNotOutliveTheRun) {
    HttpFake server(SetsACookieAndRedirects());
    UrlCheckRequest withCookie = Get();
    withCookie.cookie = "theme=dark";
    EXPECT_TRUE(RunUrl(Settings(server.url("/set"), server.port()), withCookie).passed);
    EXPECT_TRUE(RunUrl(Settings(server.url("/done"), server.port()), Get()).passed);
    const auto requests = server.requestsNow();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].header("Cookie"), "sid=abc123");
    EXPECT_EQ(requests[2].count("Cookie"), 0);
}

// Without a configured cookie there is no cookie store: what the server
// sets is not sent back on the redirect.
TEST(UrlCheckCookie, WithoutAConfiguredCookieNoCookieIsSent) {
    HttpFake server(SetsACookieAndRedirects());
    EXPECT_TRUE(RunUrl(Settings(server.url("/set"), server.port()), Get()).passed);
    const auto requests = server.requestsNow();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/done");
    EXPECT_EQ(requests[1].count("Cookie"), 0);
}

// ---------------------------------------------------------------------------
// Values that would break a header line

struct LineBreakCase {
    std::string name;
    std::function<void(CheckSettings&, UrlCheckRequest&, const std::string&)> apply;
};

class UrlCheckLineBreak : public ::testing::TestWithParam<LineBreakCase> {};

TEST_P(UrlCheckLineBreak, RefusesTheCheckAndSendsNothing) {
    HttpFake server(Always(Ok()));
    for (const std::string bad : {"a\r\nX-Injected: 1", "a\nX-Injected: 1", "a\r", "\n"}) {
        CheckSettings settings = Settings(server.url("/x"), server.port());
        UrlCheckRequest request = Get();
        GetParam().apply(settings, request, bad);
        const CheckResult result = RunUrl(settings, request);
        EXPECT_FALSE(result.passed);
        EXPECT_EQ(result.statusWord, "Failed");
        // The detail names the URL with its line breaks blanked, so that it
        // cannot break the log line that carries it either.
        std::string shown = settings.host;
        std::replace(shown.begin(), shown.end(), '\r', ' ');
        std::replace(shown.begin(), shown.end(), '\n', ' ');
        EXPECT_EQ(result.detail.rfind(Prefix(shown, settings.port) + ":", 0), 0u) << result.detail;
        EXPECT_EQ(result.detail.find_first_of("\r\n"), std::string::npos) << result.detail;
        EXPECT_NE(result.detail.find("line break"), std::string::npos) << result.detail;
    }
    EXPECT_EQ(server.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, UrlCheckLineBreak,
    ::testing::Values(
        LineBreakCase{
            "Url", [](CheckSettings& s, UrlCheckRequest&, const std::string& v) { s.host += v; }},
        LineBreakCase{"Cookie", [](CheckSettings&, UrlCheckRequest& r,
                                   const std::string& v) { r.cookie = v; }},
        LineBreakCase{"Referer", [](CheckSettings&, UrlCheckRequest& r,
                                    const std::string& v) { r.referer = v; }},
        LineBreakCase{"UserAgent", [](CheckSettings&, UrlCheckRequest& r,
                                      const std::string& v) { r.userAgent = v; }},
        LineBreakCase{"ContentType",
                      [](CheckSettings&, UrlCheckRequest& r, const std::string& v) {
                          r.method = "Put";
                          r.contentType = v;
                      }},
        LineBreakCase{"Accept", [](CheckSettings&, UrlCheckRequest& r,
                                   const std::string& v) { r.accept = v; }},
        LineBreakCase{"AcceptCharset", [](CheckSettings&, UrlCheckRequest& r,
                                          const std::string& v) { r.acceptCharSet = v; }},
        LineBreakCase{"AcceptEncoding", [](CheckSettings&, UrlCheckRequest& r,
                                           const std::string& v) { r.acceptEncoding = v; }},
        LineBreakCase{"AcceptLanguage", [](CheckSettings&, UrlCheckRequest& r,
                                           const std::string& v) { r.acceptLanguage = v; }}),
    [](const ::testing::TestParamInfo<LineBreakCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Hostile servers: each run ends as Failed within its time limit.

constexpr int kHostileTimeoutMs = 2000;

// Runs a GET against a raw server and checks that it failed in time.
CheckResult RunHostile(FakeServer& server) {
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    const auto start = std::chrono::steady_clock::now();
    const CheckResult result = RunUrl(Settings(url, server.port(), kHostileTimeoutMs), Get());
    EXPECT_LT(SecondsSince(start), kHostileTimeoutMs / 1000.0 + 1.5);
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.statusWord, "Failed");
    EXPECT_EQ(result.detail.rfind(Prefix(url, server.port()), 0), 0u) << result.detail;
    EXPECT_GT(result.detail.size(), Prefix(url, server.port()).size() + 1) << result.detail;
    EXPECT_LT(result.detail.size(), 4096u);
    return result;
}

// An https server that breaks its handshake: stalls, answers in plain
// text, or closes halfway through.
TEST(UrlCheckHostile, BrokenTlsHandshakes) {
    for (const test::TlsFault fault :
         {test::TlsFault::Stall, test::TlsFault::Garbage, test::TlsFault::CloseMidHandshake}) {
        FakeServer server(test::HostileTls(fault));
        const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
        const auto start = std::chrono::steady_clock::now();
        const CheckResult result = RunUrl(Settings(url, server.port(), kHostileTimeoutMs), Get());
        EXPECT_LT(SecondsSince(start), kHostileTimeoutMs / 1000.0 + 1.5);
        EXPECT_EQ(result.statusWord, "Failed");
        EXPECT_EQ(result.detail.rfind(Prefix(url, server.port()) + ":", 0), 0u) << result.detail;
        EXPECT_GT(result.detail.size(), Prefix(url, server.port()).size() + 1) << result.detail;
        ASSERT_TRUE(server.waitUntilIdle());
        EXPECT_EQ(server.received(), std::vector<std::string>{"<ClientHello>"});
    }
}

TEST(UrlCheckHostile, EndlessStatusLine) {
    FakeServer server([](FakeConnection& connection) {
        if (!test::ReadHttpRequest(connection)) {
            return;
        }
        connection.send("HTTP/1.1 200 ");
        const std::string chunk(64 * 1024, 'A');
        for (int i = 0; i < 160 && !connection.stopping(); ++i) {  // 10 MB
            if (!connection.send(chunk)) {
                return;
            }
        }
        connection.waitForClose();
    });
    const CheckResult result = RunHostile(server);
    EXPECT_NE(result.detail.find("too large"), std::string::npos) << result.detail;
}

TEST(UrlCheckHostile, EndlessHeaders) {
    FakeServer server([](FakeConnection& connection) {
        if (!test::ReadHttpRequest(connection)) {
            return;
        }
        connection.send("HTTP/1.1 200 OK\r\n");
        for (int i = 0; !connection.stopping(); ++i) {
            if (!connection.send("X-Filler-" + std::to_string(i) + ": " + std::string(500, 'h') +
                                 "\r\n")) {
                return;
            }
        }
    });
    RunHostile(server);
}

TEST(UrlCheckHostile, EndlessBody) {
    FakeServer server([](FakeConnection& connection) {
        if (!test::ReadHttpRequest(connection)) {
            return;
        }
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\n");
        const std::string chunk(16 * 1024, 'b');
        while (!connection.stopping() && connection.send(chunk)) {
            std::this_thread::sleep_for(1ms);
        }
    });
    const CheckResult result = RunHostile(server);
    EXPECT_NE(result.detail.find("] HTTP/1.1 200 OK:"), std::string::npos) << result.detail;
}

TEST(UrlCheckHostile, EndlessChunkedBody) {
    FakeServer server([](FakeConnection& connection) {
        if (!test::ReadHttpRequest(connection)) {
            return;
        }
        connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        while (!connection.stopping() &&
               connection.send("400\r\n" + std::string(1024, 'c') + "\r\n")) {
            std::this_thread::sleep_for(1ms);
        }
    });
    RunHostile(server);
}

TEST(UrlCheckHostile, OneBytePerSecond) {
    FakeServer server([](FakeConnection& connection) {
        if (!test::ReadHttpRequest(connection)) {
            return;
        }
        for (const char c : std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")) {
            if (connection.stopping() || !connection.send(std::string(1, c))) {
                return;
            }
            connection.pause(1s);
        }
    });
    RunHostile(server);
}

TEST(UrlCheckHostile, ClosesMidBody) {
    FakeServer server([](FakeConnection& connection) {
        if (!test::ReadHttpRequest(connection)) {
            return;
        }
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly a little");
        connection.close();
    });
    const CheckResult result = RunHostile(server);
    EXPECT_NE(result.detail.find("] HTTP/1.1 200 OK:"), std::string::npos) << result.detail;
}

TEST(UrlCheckHostile, ClosesMidStatusLine) {
    FakeServer server([](FakeConnection& connection) {
        if (!test::ReadHttpRequest(connection)) {
            return;
        }
        connection.send("HTTP/1.1 20");
        connection.close();
    });
    RunHostile(server);
}

TEST(UrlCheckHostile, ClosesWithoutAnswer) {
    FakeServer server([](FakeConnection& connection) {
        test::ReadHttpRequest(connection);
        connection.close();
    });
    RunHostile(server);
}

TEST(UrlCheckHostile, AnswersWithoutHttp) {
    FakeServer server([](FakeConnection& connection) {
        if (!test::ReadHttpRequest(connection)) {
            return;
        }
        connection.send("220 smtp.example ESMTP ready\r\n");
        connection.waitForClose();
    });
    RunHostile(server);
}

// ---------------------------------------------------------------------------
// Many at once

TEST(UrlCheckConcurrency, TwoHundredSlowChecksRunSideBySide) {
    constexpr int kChecks = 200;
    HttpFake server([](const SeenHttpRequest&, int) { return Reply{Ok(), 1s}; });
    std::vector<std::unique_ptr<CheckWorkItem>> items;
    for (int i = 0; i < kChecks; ++i) {
        CheckSettings settings = Settings(server.url("/n" + std::to_string(i)), server.port());
        settings.serviceKey = std::to_string(i);
        items.push_back(std::make_unique<ThreadURLCheck>(settings, Get()));
    }
    const auto start = std::chrono::steady_clock::now();
    const auto results = test::RunChecks(std::move(items));
    const double seconds = SecondsSince(start);
#ifdef VANTOR_SANITIZED
    EXPECT_LT(seconds, 6.0) << "instrumented build";
#else
    EXPECT_LT(seconds, 3.0);
#endif
    ASSERT_EQ(results.size(), static_cast<std::size_t>(kChecks));
    std::set<std::string> keys;
    for (const CheckResult& result : results) {
        EXPECT_TRUE(result.passed) << result.detail;
        EXPECT_EQ(result.detail,
                  Prefix(server.url("/n" + result.serviceKey), server.port()) + "HTTP/1.1 200 OK");
        keys.insert(result.serviceKey);
    }
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(kChecks));
}

}  // namespace
}  // namespace vantor::engine
