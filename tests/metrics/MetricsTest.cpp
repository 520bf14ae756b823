// SPDX-License-Identifier: GPL-3.0-or-later
#include <crypt.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "app/AtomicFile.h"
#include "engine/ExportedName.h"
#include "metrics/Exposition.h"
#include "metrics/MetricsExporter.h"
#include "metrics/MetricsRegistry.h"
#include "metrics/MetricsServer.h"
#include "support/AppFixture.h"
#include "support/TestCertificates.h"

namespace vantor::metrics {
namespace {

using engine::InstanceOf;

ServiceMetrics::Verdict Passed(std::int64_t durationUs = 12000) {
    ServiceMetrics::Verdict v;
    v.success = true;
    v.durationUs = durationUs;
    v.time = 1'800'000'000;
    return v;
}

// The samples of one family, "name{labels} value" each.
std::vector<std::string> Samples(const std::string& text, const std::string& family) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.rfind(family + "{", 0) == 0 || line.rfind(family + " ", 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

TEST(Exposition, EachKindShowsWhatAppliesToItAndEveryFamilyIsDeclaredOnceBeforeItsSamples) {
    ServiceMetrics web;
    web.key = "web";
    web.module = "URL";
    web.instance = InstanceOf("URL", "https://ops:secret@example.test:8443/health?x=a@b", 0, "web");
    web.schedule = "Minutely 5";
    web.last = Passed();
    app::ProbeFacts::Http http;
    http.statusCode = 200;
    http.version = 1.1;
    http.ssl = true;
    http.redirects = 1;
    http.resolveUs = 1000;
    http.connectUs = 2000;
    http.tlsUs = 3000;
    http.processingUs = 4000;
    http.transferUs = 500;
    http.contentLength = 512;
    web.last->probe.http = http;
    web.last->probe.ipBytes = {192, 0, 2, 80};
    web.last->probe.ipLength = 4;
    web.last->probe.dnsLookupUs = 1000;
    web.last->probe.ipProtocol = 4;
    web.last->probe.certNotAfter = 1'900'000'000;
    web.last->probe.tlsVersion = "TLS 1.3";
    web.checks = 3;

    ServiceMetrics ping;
    ping.key = "gw \"main\"\\\n";
    ping.module = "Ping";
    ping.instance = InstanceOf("Ping", "192.0.2.1", 0, ping.key);
    ping.schedule = "Hourly :30";
    ping.last = Passed();
    ping.last->success = false;
    ping.last->probe.icmp = app::ProbeFacts::Icmp{10, 20, 30};
    ping.alarmed = true;
    ping.uptime24h = 0.5;

    ServiceMetrics mail;  // never checked yet
    mail.key = "mx";
    mail.module = "SMTP";
    mail.instance = InstanceOf("SMTP", "2001:db8::25", 25, "mx");
    mail.schedule = "Daily 06:00";

    AlarmCounts alarms;
    alarms.sent[static_cast<std::size_t>(Method::Email)] = 4;
    alarms.failed[static_cast<std::size_t>(Method::Syslog)] = 1;
    const std::string text = RenderExposition({&web, &ping, &mail}, alarms);

    EXPECT_EQ(web.instance, "https://example.test:8443/health?x=a@b");
    EXPECT_EQ(mail.instance, "[2001:db8::25]:25");
    EXPECT_EQ(InstanceOf("FTP", "", 21, "files"), "files");

    const std::string w =
        R"(instance="https://example.test:8443/health?x=a@b",module="URL",key="web")";
    const std::string p = R"(instance="192.0.2.1",module="Ping",key="gw \"main\"\\\n")";
    const std::string m = R"(instance="[2001:db8::25]:25",module="SMTP",key="mx")";
    EXPECT_EQ(
        Samples(text, "probe_success"),
        (std::vector<std::string>{"probe_success{" + w + "} 1", "probe_success{" + p + "} 0"}));
    EXPECT_EQ(Samples(text, "probe_http_status_code"),
              std::vector<std::string>{"probe_http_status_code{" + w + "} 200"});
    EXPECT_EQ(Samples(text, "probe_http_content_length"),
              std::vector<std::string>{"probe_http_content_length{" + w + "} 512"});
    EXPECT_EQ(Samples(text, "probe_ip_addr_hash").size(), 1u) << "only where the address is known";
    EXPECT_EQ(Samples(text, "probe_http_version"),
              std::vector<std::string>{"probe_http_version{" + w + "} 1.1"});
    EXPECT_EQ(Samples(text, "probe_http_duration_seconds"),
              (std::vector<std::string>{
                  "probe_http_duration_seconds{" + w + ",phase=\"resolve\"} 0.001",
                  "probe_http_duration_seconds{" + w + ",phase=\"connect\"} 0.002",
                  "probe_http_duration_seconds{" + w + ",phase=\"tls\"} 0.003",
                  "probe_http_duration_seconds{" + w + ",phase=\"processing\"} 0.004",
                  "probe_http_duration_seconds{" + w + ",phase=\"transfer\"} 0.0005"}));
    EXPECT_EQ(Samples(text, "probe_ssl_earliest_cert_expiry"),
              std::vector<std::string>{"probe_ssl_earliest_cert_expiry{" + w + "} 1900000000"});
    EXPECT_EQ(Samples(text, "probe_tls_version_info"),
              std::vector<std::string>{"probe_tls_version_info{" + w + ",version=\"TLS 1.3\"} 1"});
    EXPECT_EQ(Samples(text, "probe_icmp_duration_seconds").size(), 3u);
    EXPECT_EQ(Samples(text, "vantor_alarm_active"),
              (std::vector<std::string>{"vantor_alarm_active{" + w + "} 0",
                                        "vantor_alarm_active{" + p + "} 1",
                                        "vantor_alarm_active{" + m + "} 0"}));
    EXPECT_EQ(Samples(text, "vantor_uptime_ratio"),
              std::vector<std::string>{"vantor_uptime_ratio{" + p + ",window=\"24h\"} 0.5"});
    EXPECT_EQ(Samples(text, "vantor_checks_total")[0], "vantor_checks_total{" + w + "} 3");
    EXPECT_EQ(Samples(text, "vantor_service_info")[2],
              "vantor_service_info{" + m + ",schedule=\"Daily 06:00\"} 1");
    EXPECT_EQ(Samples(text, "vantor_alarms_sent_total")[0],
              "vantor_alarms_sent_total{method=\"email\"} 4");
    EXPECT_EQ(Samples(text, "vantor_alarms_failed_total")[3],
              "vantor_alarms_failed_total{method=\"syslog\"} 1");
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find("=\"\""), std::string::npos) << "no empty label value";

    // Every sample follows its own family's HELP and TYPE, each given once.
    std::set<std::string> declared;
    std::string current;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the text ends with a line feed";
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        std::smatch match;
        if (std::regex_match(line, match, std::regex(R"(# HELP (\w+) .+)"))) {
            EXPECT_TRUE(declared.insert(match[1]).second) << match[1];
            current = match[1];
        } else if (std::regex_match(line, match, std::regex(R"(# TYPE (\w+) (gauge|counter))"))) {
            EXPECT_EQ(match[1], current);
        } else {
            EXPECT_EQ(line.substr(0, current.size()), current) << line;
        }
    }
    EXPECT_EQ(declared.count("probe_http_status_code"), 1u);
}

TEST(MetricsRegistry, VerdictsJoinRemovalsLeaveAtOnceAndTheListDecidesWhoIsThere) {
    MetricsRegistry registry([](const std::string& key) {
        return MetricsRegistry::Uptime{key == "a" ? std::optional<double>(0.75) : std::nullopt,
                                       std::nullopt};
    });
    EXPECT_EQ(registry.size(), 0u);
    for (int i = 0; i < 3; ++i) {
        registry.verdict("a", "URL", "http://a/", "Minutely 5", Passed(), false);
    }
    registry.verdict("b", "Ping", "b", "Minutely 1", Passed(), false);
    const auto first = registry.render();
    EXPECT_NE(first->view().find(
                  "vantor_checks_total{instance=\"http://a/\",module=\"URL\",key=\"a\"} 3"),
              std::string::npos)
        << first->view();
    EXPECT_NE(first->view().find("window=\"24h\"} 0.75"), std::string::npos);
    // Nothing new: the same text.
    EXPECT_EQ(registry.render().get(), first.get());

    registry.verdict("a", "URL", "http://a/", "Minutely 5", Passed(), true);
    registry.remove("b");
    const auto second = registry.render();
    EXPECT_NE(second->view().find("key=\"a\"} 4"), std::string::npos);
    EXPECT_EQ(second->view().find("key=\"b\""), std::string::npos);

    // Removed and checked again (started after a stop): counted afresh.
    registry.remove("a");
    registry.verdict("a", "URL", "http://a/", "Minutely 5", Passed(), false);
    EXPECT_NE(registry.render()->view().find("key=\"a\"} 1"), std::string::npos);

    // The list read again: only what it holds stays, and a service not
    // checked yet is there with its info but no verdict.
    registry.verdict("c", "FTP", "c:21", "Minutely 1", Passed(), false);
    ServiceMetrics c;
    c.key = "c";
    c.module = "FTP";
    c.instance = "c:21";
    c.schedule = "Minutely 1";
    ServiceMetrics d = c;
    d.key = "d";
    d.instance = "d:21";
    registry.watch({c, d});
    const auto third = registry.render();
    EXPECT_EQ(third->view().find("key=\"a\""), std::string::npos);
    EXPECT_NE(third->view().find("probe_success{instance=\"c:21\""), std::string::npos)
        << third->view();
    EXPECT_NE(third->view().find("vantor_service_info{instance=\"d:21\",module=\"FTP\",key=\"d\","
                                 "schedule=\"Minutely 1\"} 1"),
              std::string::npos)
        << third->view();
    EXPECT_EQ(third->view().find("probe_success{instance=\"d:21\""), std::string::npos);
    registry.verdict("d", "FTP", "d:21", "Minutely 1", Passed(), false);
    EXPECT_NE(registry.render()->view().find("probe_success{instance=\"d:21\""), std::string::npos);

    registry.alarmDone(Method::HttpSms, false);
    EXPECT_NE(registry.render()->view().find("vantor_alarms_failed_total{method=\"http_sms\"} 1"),
              std::string::npos);
}

TEST(MetricsRegistry, ALargeTextGrowsWholeAndMemoryMadeReadyOrGivenBackIsWrittenOverCleanly) {
    MetricsRegistry registry;
    const auto checkAll = [&](int services, int round) {
        for (int i = 0; i < services; ++i) {
            registry.verdict("k" + std::to_string(i), "URL", "http://h" + std::to_string(i) + "/",
                             "Minutely 5", Passed(1000 + round), false);
        }
    };
    // A short text first, then one far past its room: the text grows several
    // times as it is written, and every sample of every family is there.
    checkAll(1, 0);
    EXPECT_EQ(
        Samples(std::string(registry.render(std::chrono::milliseconds(0))->view()), "probe_success")
            .size(),
        1u);
    checkAll(3000, 0);
    std::string first(registry.render(std::chrono::milliseconds(0))->view());
    EXPECT_EQ(Samples(first, "probe_success").size(), 3000u);
    EXPECT_EQ(Samples(first, "vantor_service_info").size(), 3000u);
    EXPECT_TRUE(first.ends_with("vantor_alarms_failed_total{method=\"syslog\"} 0\n"));
    // Renderings into memory made ready ahead, then into the memory of
    // texts let go: a shorter text leaves nothing of the longer one behind.
    registry.warm();
    checkAll(3000, 1);
    const std::string second(registry.render(std::chrono::milliseconds(0))->view());
    EXPECT_EQ(Samples(second, "vantor_checks_total").size(), 3000u);
    EXPECT_NE(second.find("probe_duration_seconds{instance=\"http://h7/\",module=\"URL\","
                          "key=\"k7\"} 0.001001\n"),
              std::string::npos);
    std::vector<ServiceMetrics> few(1);
    few[0].key = "k1";
    few[0].module = "URL";
    few[0].instance = "http://h1/";
    few[0].schedule = "Minutely 5";
    registry.watch(few);
    const std::string third(registry.render(std::chrono::milliseconds(0))->view());
    EXPECT_EQ(Samples(third, "probe_success").size(), 1u);
    EXPECT_LT(third.size(), 4096u);
    EXPECT_TRUE(third.ends_with("vantor_alarms_failed_total{method=\"syslog\"} 0\n"));
}

TEST(ListenAddress, APortAloneStaysOnLoopbackAndOtherAddressesOnlyWhenWritten) {
    const auto port = ListenAddress::Parse("9469");
    ASSERT_TRUE(port);
    EXPECT_EQ(port->host, "127.0.0.1");
    EXPECT_EQ(port->port, 9469);
    EXPECT_EQ(ListenAddress::Parse(":9469")->host, "127.0.0.1");
    EXPECT_EQ(ListenAddress::Parse("localhost:1")->host, "127.0.0.1");
    EXPECT_EQ(ListenAddress::Parse("0.0.0.0:9469")->host, "0.0.0.0");
    EXPECT_EQ(ListenAddress::Parse("[::1]:9469")->host, "::1");
    EXPECT_FALSE(ListenAddress::Parse("::1:9469"));
    EXPECT_FALSE(ListenAddress::Parse("example.test:9469"));
    EXPECT_FALSE(ListenAddress::Parse("127.0.0.1:http"));
    EXPECT_FALSE(ListenAddress::Parse("127.0.0.1:70000"));
    EXPECT_FALSE(ListenAddress::Parse(""));
}

struct Answer {
    long statusCode = 0;  // 0: no answer
    std::string body;
};

// One request with libcurl itself: the endpoint is met as Prometheus meets
// it, not through the program's own client.
Answer Get(const std::string& url, const std::string& method = "GET", const std::string& user = {},
           const std::string& password = {}, const std::string& ca = {}) {
    Answer answer;
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h, CURLOPT_NOBODY, method == "HEAD" ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (!user.empty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    }
    if (!ca.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    }
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) -> size_t {
            static_cast<std::string*>(out)->append(data, size * n);
            return size * n;
        });
    if (curl_easy_perform(h) == CURLE_OK) {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.statusCode);
    }
    curl_easy_cleanup(h);
    return answer;
}

std::string BcryptOf(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    EXPECT_NE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt), nullptr);
    crypt_data data{};
    return crypt_r(password.c_str(), salt, &data);
}

struct Exporter : test::AppFixture {
    std::string logText() const { return test::ReadFile(logFile("2026-12-08")); }
};

TEST_F(Exporter, ServesMetricsAloneWithItsContentTypeAndRefusesEverythingElse) {
    MetricsSettings wanted;
    wanted.listen = "127.0.0.1:0";
    MetricsExporter exporter(wanted, log);
    ASSERT_GT(exporter.port(), 0) << logText();
    exporter.registry().verdict("web", "URL", "http://a/", "Minutely 5", Passed(), false);
    const std::string base = "http://127.0.0.1:" + std::to_string(exporter.port());

    const Answer ok = Get(base + "/metrics");
    EXPECT_EQ(ok.statusCode, 200);
    EXPECT_NE(ok.body.find("probe_success{instance=\"http://a/\""), std::string::npos);
    EXPECT_EQ(Get(base + "/probe?target=http://192.0.2.1/").statusCode, 404);
    EXPECT_EQ(Get(base + "/").statusCode, 404);
    EXPECT_EQ(Get(base + "/metrics", "POST").statusCode, 405);
    EXPECT_EQ(Get(base + "/metrics", "HEAD").statusCode, 200);
}

TEST_F(Exporter, TheWebConfigAsksForCredentialsAndTlsAndABrokenOneServesNothing) {
    const test::TestCertificates& certs = test::SharedTestCertificates();
    const std::string config = dir.path() + "/web.yml";
    {
        std::ofstream out(config);
        out << "tls_server_config:\n  cert_file: " << certs[test::CertKind::Valid].cert
            << "\n  key_file: " << certs[test::CertKind::Valid].key
            << "\nbasic_auth_users:\n  prometheus: '" << BcryptOf("s3cret") << "'\n";
    }
    MetricsSettings wanted;
    wanted.listen = "127.0.0.1:0";
    wanted.webConfig = config;
    MetricsExporter exporter(wanted, log);
    ASSERT_GT(exporter.port(), 0) << logText();
    const std::string url = "https://127.0.0.1:" + std::to_string(exporter.port()) + "/metrics";
    EXPECT_EQ(Get(url, "GET", {}, {}, certs.caCert).statusCode, 401);
    EXPECT_EQ(Get(url, "GET", "prometheus", "wrong", certs.caCert).statusCode, 401);
    EXPECT_EQ(Get(url, "GET", "prometheus", "s3cret", certs.caCert).statusCode, 200);
    EXPECT_EQ(Get(url, "GET", "prometheus", "s3cret", certs.caCert).statusCode, 200);
    // Without TLS nothing is answered at all.
    EXPECT_EQ(Get("http://127.0.0.1:" + std::to_string(exporter.port()) + "/metrics").statusCode,
              0);

    {
        std::ofstream out(config);
        out << "basic_auth_users:\n  prometheus: plain-text\n";
    }
    MetricsExporter refused(wanted, log);
    EXPECT_EQ(refused.port(), 0);
    EXPECT_NE(logText().find("Metrics are not served: " + config +
                             " : the password of prometheus is not a bcrypt hash"),
              std::string::npos)
        << logText();
}

TEST_F(Exporter, ThePortInUseIsLoggedAndTheTextfileIsReplacedWholeForEachRound) {
    MetricsSettings first;
    first.listen = "127.0.0.1:0";
    MetricsExporter serving(first, log);
    MetricsSettings wanted;
    wanted.listen = "127.0.0.1:" + std::to_string(serving.port());
    wanted.textfileDir = dir.path() + "/textfile/";
    ::mkdir(wanted.textfileDir.c_str(), 0755);
    MetricsExporter exporter(wanted, log);
    EXPECT_EQ(exporter.port(), 0);
    EXPECT_NE(logText().find("Metrics are not served: " + wanted.listen + " : cannot listen on"),
              std::string::npos)
        << logText();

    const std::string file = wanted.textfileDir + "vantor-lite.prom";
    exporter.registry().verdict("a", "Ping", "a", "Minutely 1", Passed(), false);
    exporter.publish();
    exporter.waitWritten();
    EXPECT_NE(test::ReadFile(file).find("key=\"a\""), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    exporter.registry().remove("a");
    exporter.publish();
    exporter.waitWritten();
    EXPECT_EQ(test::ReadFile(file).find("key=\"a\""), std::string::npos);
}

}  // namespace
}  // namespace vantor::metrics
