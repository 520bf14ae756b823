// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/ExportedName.h"

#include "app/Words.h"
#include "engine/MonitorEngine.h"
#include "net/HttpClient.h"
#include "registry/ServiceElements.h"
#include "registry/ServiceRecord.h"

namespace vantor::engine {

using registry::Element;

std::string InstanceOf(std::string_view kind, std::string_view host, int port,
                       std::string_view key) {
    if (host.empty()) {
        return std::string(key.empty() ? "unknown" : key);
    }
    if (kind == "URL") {
        // scheme://user:password@host/... loses "user:password@"; an "@"
        // after the authority (in the path or query) is not user info.
        const std::size_t scheme = host.find("://");
        const std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
        const std::size_t authorityEnd = host.find_first_of("/?#", from);
        const std::string_view authority =
            host.substr(from, authorityEnd == std::string_view::npos ? std::string_view::npos
                                                                     : authorityEnd - from);
        const std::size_t at = authority.rfind('@');
        if (at == std::string_view::npos) {
            return std::string(host);
        }
        return std::string(host.substr(0, from)) + std::string(host.substr(from + at + 1));
    }
    if (kind == "Ping") {
        return std::string(host);
    }
    const bool ipv6 = host.find(':') != std::string_view::npos && host.front() != '[';
    std::string out = ipv6 ? "[" + std::string(host) + "]" : std::string(host);
    out += ':';
    out += std::to_string(port);
    return out;
}

namespace {

// "Minutely 5", "Hourly :30", "Daily 06:30".
std::string ScheduleText(const registry::ServiceRecord& record) {
    const std::string_view by = record.text(Element::ScheduleBy);
    const std::string_view hour = record.text(Element::ScheduleHour);
    const std::string_view minute = record.text(Element::ScheduleMinute);
    std::string text(by.empty() ? std::string_view("None") : by);
    if (by == words::kDaily) {
        text += " " + std::string(hour) + ":" + std::string(minute);
    } else if (by == words::kHourly) {
        text += " :" + std::string(minute);
    } else if (!minute.empty()) {
        text += " " + std::string(minute);
    }
    return text;
}

}  // namespace

ExportedName ExportedNameOf(const registry::ServiceRecord& record) {
    ExportedName out;
    out.module = std::string(record.text(Element::Service));
    const std::string ip(record.text(Element::Ip));
    int port = 0;
    try {
        const std::string_view text = record.text(Element::Port);
        port = text == "0" ? 0 : ParseRecordInteger(text);
    } catch (const RecordError&) {
        // A port that is not a number: the record is never checked.
    }
    // The target as the check shows it: a URL completed, its password out.
    const std::string host =
        out.module == words::kUrl ? net::UrlForDisplay(net::CompleteUrl(ip)) : ip;
    out.instance = InstanceOf(out.module, host, port, record.key());
    out.schedule = ScheduleText(record);
    return out;
}

}  // namespace vantor::engine
