#include "capture/perf.h"

#include <fmt/format.h>

#include "base/json.h"
#include "record_json.h"

namespace orvane::capture {

std::string_view perf_phase_name(PerfPhase phase) {
    switch (phase) {
    case PerfPhase::loading: return "loading";
    case PerfPhase::loaded: return "loaded";
    case PerfPhase::final: return "final";
    }
    return "loading";
}

std::string_view metric_status_name(MetricStatus status) {
    switch (status) {
    case MetricStatus::measured: return "measured";
    case MetricStatus::pending: return "pending";
    case MetricStatus::unsupported: return "unsupported";
    }
    return "pending";
}

std::string_view rating_name(Rating rating) {
    switch (rating) {
    case Rating::good: return "good";
    case Rating::needs_improvement: return "needs-improvement";
    case Rating::poor: return "poor";
    }
    return "good";
}

PerfHistoryEntry make_history_entry(const std::string& tab_id, const PerfRecord& record) {
    PerfHistoryEntry entry;
    entry.tabId = tab_id;
    entry.navId = record.navId;
    entry.seq = record.seq;
    entry.url = record.url;
    entry.ts = record.ts;
    entry.phase = record.phase;
    entry.vitals = record.vitals;
    if (record.navigation) {
        entry.navType = record.navigation->navType;
        entry.domContentLoadedMs = record.navigation->domContentLoadedMs;
        entry.loadMs = record.navigation->loadMs;
        entry.transferBytes = record.navigation->transferBytes;
    }
    entry.transferBytes += record.resources.transferBytes;
    entry.resourceCount = record.resources.count;
    return entry;
}

namespace {

using OJson = nlohmann::ordered_json;

OJson vital_json(const Vital& vital) {
    OJson out = OJson::object();
    out["status"] = metric_status_name(vital.status);
    put_opt(out, "value", vital.value);
    if (vital.rating) out["rating"] = rating_name(*vital.rating);
    return out;
}

OJson vitals_json(const Vitals& vitals) {
    OJson out = OJson::object();
    out["ttfb"] = vital_json(vitals.ttfb);
    out["fcp"] = vital_json(vitals.fcp);
    out["lcp"] = vital_json(vitals.lcp);
    out["cls"] = vital_json(vitals.cls);
    out["inp"] = vital_json(vitals.inp);
    return out;
}

OJson record_json(const PerfRecord& r) {
    OJson out = OJson::object();
    out["seq"] = r.seq;
    out["navId"] = r.navId;
    out["url"] = r.url;
    out["ts"] = r.ts;
    out["updatedTs"] = r.updatedTs;
    out["phase"] = perf_phase_name(r.phase);
    OJson support = OJson::object();
    support["navigation"] = r.support.navigation;
    support["paint"] = r.support.paint;
    support["lcp"] = r.support.lcp;
    support["cls"] = r.support.cls;
    support["inp"] = r.support.inp;
    support["longTasks"] = r.support.longTasks;
    support["memory"] = r.support.memory;
    out["support"] = std::move(support);
    if (r.navigation) {
        const NavTiming& n = *r.navigation;
        OJson nav = OJson::object();
        nav["navType"] = n.navType;
        put_opt(nav, "redirectMs", n.redirectMs);
        put_opt(nav, "dnsMs", n.dnsMs);
        put_opt(nav, "connectMs", n.connectMs);
        put_opt(nav, "tlsMs", n.tlsMs);
        put_opt(nav, "waitMs", n.waitMs);
        put_opt(nav, "ttfbMs", n.ttfbMs);
        put_opt(nav, "downloadMs", n.downloadMs);
        put_opt(nav, "domInteractiveMs", n.domInteractiveMs);
        put_opt(nav, "domContentLoadedMs", n.domContentLoadedMs);
        put_opt(nav, "loadMs", n.loadMs);
        nav["transferBytes"] = n.transferBytes;
        nav["encodedBytes"] = n.encodedBytes;
        nav["decodedBytes"] = n.decodedBytes;
        put_opt(nav, "protocol", n.protocol);
        out["navigation"] = std::move(nav);
    }
    put_opt(out, "fpMs", r.fpMs);
    out["vitals"] = vitals_json(r.vitals);
    put_opt(out, "lcpElement", r.lcpElement);
    out["interactions"] = r.interactions;
    if (r.longTasks) {
        OJson tasks = OJson::object();
        tasks["count"] = r.longTasks->count;
        tasks["totalMs"] = r.longTasks->totalMs;
        tasks["maxMs"] = r.longTasks->maxMs;
        tasks["blockingMs"] = r.longTasks->blockingMs;
        out["longTasks"] = std::move(tasks);
    }
    OJson resources = OJson::object();
    resources["count"] = r.resources.count;
    resources["transferBytes"] = r.resources.transferBytes;
    resources["decodedBytes"] = r.resources.decodedBytes;
    resources["restricted"] = r.resources.restricted;
    OJson by_type = OJson::array();
    for (const ResourceTypeSummary& t : r.resources.byType) {
        OJson item = OJson::object();
        item["initiatorType"] = t.initiatorType;
        item["count"] = t.count;
        item["transferBytes"] = t.transferBytes;
        item["decodedBytes"] = t.decodedBytes;
        item["restricted"] = t.restricted;
        by_type.push_back(std::move(item));
    }
    resources["byType"] = std::move(by_type);
    out["resources"] = std::move(resources);
    if (r.memory) {
        OJson memory = OJson::object();
        memory["usedBytes"] = r.memory->usedBytes;
        memory["totalBytes"] = r.memory->totalBytes;
        memory["limitBytes"] = r.memory->limitBytes;
        out["memory"] = std::move(memory);
    }
    out["id"] = r.id;
    return out;
}

OJson history_entry_json(const PerfHistoryEntry& e) {
    OJson out = OJson::object();
    out["tabId"] = e.tabId;
    out["navId"] = e.navId;
    out["seq"] = e.seq;
    out["url"] = e.url;
    out["ts"] = e.ts;
    out["phase"] = perf_phase_name(e.phase);
    put_opt(out, "navType", e.navType);
    out["vitals"] = vitals_json(e.vitals);
    put_opt(out, "domContentLoadedMs", e.domContentLoadedMs);
    put_opt(out, "loadMs", e.loadMs);
    out["transferBytes"] = e.transferBytes;
    out["resourceCount"] = e.resourceCount;
    return out;
}

}  // namespace

nlohmann::ordered_json perf_record_json(const PerfRecord& r) { return record_json(r); }
nlohmann::ordered_json perf_history_entry_json(const PerfHistoryEntry& e) { return history_entry_json(e); }

// Reading back (run reports).
namespace {

using Json = nlohmann::json;

struct ReadError {
    std::string message;
};

// Reads the keys of one object by the report rules; throws ReadError, caught once at the top.
class ObjectReader {
public:
    ObjectReader(const Json& value, std::string_view type) : m_value(value), m_type(type) {
        if (!value.is_object()) fail(fmt::format("{} must be an object, not {}", type, base::describe_json_value(value)));
    }

    // The value of a required key, or the "missing" failure naming the first missing key.
    const Json& required(const char* key) {
        const auto it = m_value.find(key);
        if (it == m_value.end()) fail(fmt::format("{} is missing the key `{}`", m_type, key));
        if (it->is_null()) fail(fmt::format("`{}` of {} must not be null", key, m_type));
        return *it;
    }
    const Json* optional(const char* key) {
        const auto it = m_value.find(key);
        if (it == m_value.end() || it->is_null()) return nullptr;
        return &*it;
    }

    // Required keys are checked in table order before any value is read, so the first missing one is named.
    void require_all(std::initializer_list<const char*> keys) {
        for (const char* key : keys) {
            if (!m_value.contains(key)) fail(fmt::format("{} is missing the key `{}`", m_type, key));
        }
    }

    std::uint64_t u64(const char* key) { return to_u64(required(key), key); }
    std::uint32_t u32(const char* key) {
        const std::uint64_t v = to_u64(required(key), key);
        if (v > 0xffffffffULL) fail(fmt::format("`{}` of {} is out of range", key, m_type));
        return static_cast<std::uint32_t>(v);
    }
    std::int64_t i64(const char* key) {
        const Json& v = required(key);
        if (v.is_number_unsigned()) {
            if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) fail(range(key));
            return static_cast<std::int64_t>(v.get<std::uint64_t>());
        }
        if (v.is_number_integer()) return v.get<std::int64_t>();
        fail(type_error(key, "an integer", v));
    }
    double f64(const char* key) { return to_f64(required(key), key); }
    std::optional<double> opt_f64(const char* key) {
        const Json* v = optional(key);
        if (v == nullptr) return std::nullopt;
        return to_f64(*v, key);
    }
    std::string str(const char* key) { return to_str(required(key), key); }
    std::optional<std::string> opt_str(const char* key) {
        const Json* v = optional(key);
        if (v == nullptr) return std::nullopt;
        return to_str(*v, key);
    }
    bool boolean(const char* key) {
        const Json& v = required(key);
        if (!v.is_boolean()) fail(type_error(key, "true or false", v));
        return v.get<bool>();
    }
    template <typename Enum>
    Enum enumeration(const Json& v, const char* key, std::initializer_list<std::pair<std::string_view, Enum>> names) {
        const std::string text = to_str(v, key);
        std::string accepted;
        for (const auto& [name, value] : names) {
            if (name == text) return value;
            accepted += accepted.empty() ? "" : ", ";
            accepted += fmt::format("\"{}\"", name);
        }
        fail(fmt::format("`{}` of {} is \"{}\", not one of {}", key, m_type, text, accepted));
    }

    [[noreturn]] static void fail(std::string message) { throw ReadError{std::move(message)}; }

private:
    std::string range(const char* key) const { return fmt::format("`{}` of {} is out of range", key, m_type); }
    std::string type_error(const char* key, std::string_view expected, const Json& v) const {
        return fmt::format("`{}` of {} must be {}, not {}", key, m_type, expected, base::describe_json_value(v));
    }
    std::uint64_t to_u64(const Json& v, const char* key) const {
        if (v.is_number_unsigned()) return v.get<std::uint64_t>();
        if (v.is_number_integer()) fail(range(key));
        fail(type_error(key, "an unsigned integer", v));
    }
    double to_f64(const Json& v, const char* key) const {
        if (!v.is_number()) fail(type_error(key, "a number", v));
        return v.get<double>();
    }
    std::string to_str(const Json& v, const char* key) const {
        if (!v.is_string()) fail(type_error(key, "a string", v));
        return v.get<std::string>();
    }

    const Json& m_value;
    std::string_view m_type;
};

Vital read_vital(const Json& value) {
    ObjectReader in(value, "Vital");
    Vital vital;
    vital.status = in.enumeration<MetricStatus>(in.required("status"), "status",
                                                {{"measured", MetricStatus::measured},
                                                 {"pending", MetricStatus::pending},
                                                 {"unsupported", MetricStatus::unsupported}});
    vital.value = in.opt_f64("value");
    if (const Json* rating = in.optional("rating")) {
        vital.rating = in.enumeration<Rating>(*rating, "rating",
                                              {{"good", Rating::good},
                                               {"needs-improvement", Rating::needs_improvement},
                                               {"poor", Rating::poor}});
    }
    return vital;
}

Vitals read_vitals(const Json& value) {
    ObjectReader in(value, "Vitals");
    in.require_all({"ttfb", "fcp", "lcp", "cls", "inp"});
    return Vitals{read_vital(in.required("ttfb")), read_vital(in.required("fcp")), read_vital(in.required("lcp")),
                  read_vital(in.required("cls")), read_vital(in.required("inp"))};
}

PerfRecord read_record(const Json& value) {
    ObjectReader in(value, "PerfRecord");
    in.require_all({"seq", "navId", "url", "ts", "updatedTs", "phase", "support", "vitals", "interactions", "resources"});
    PerfRecord r;
    r.seq = in.u64("seq");
    r.navId = in.u64("navId");
    r.url = in.str("url");
    r.ts = in.i64("ts");
    r.updatedTs = in.i64("updatedTs");
    r.phase = in.enumeration<PerfPhase>(in.required("phase"), "phase",
                                        {{"loading", PerfPhase::loading},
                                         {"loaded", PerfPhase::loaded},
                                         {"final", PerfPhase::final}});
    {
        ObjectReader s(in.required("support"), "PerfSupport");
        s.require_all({"navigation", "paint", "lcp", "cls", "inp", "longTasks", "memory"});
        r.support = PerfSupport{s.boolean("navigation"), s.boolean("paint"), s.boolean("lcp"),      s.boolean("cls"),
                                s.boolean("inp"),        s.boolean("longTasks"), s.boolean("memory")};
    }
    if (const Json* nav = in.optional("navigation")) {
        ObjectReader n(*nav, "NavTiming");
        n.require_all({"navType", "transferBytes", "encodedBytes", "decodedBytes"});
        NavTiming t;
        t.navType = n.str("navType");
        t.redirectMs = n.opt_f64("redirectMs");
        t.dnsMs = n.opt_f64("dnsMs");
        t.connectMs = n.opt_f64("connectMs");
        t.tlsMs = n.opt_f64("tlsMs");
        t.waitMs = n.opt_f64("waitMs");
        t.ttfbMs = n.opt_f64("ttfbMs");
        t.downloadMs = n.opt_f64("downloadMs");
        t.domInteractiveMs = n.opt_f64("domInteractiveMs");
        t.domContentLoadedMs = n.opt_f64("domContentLoadedMs");
        t.loadMs = n.opt_f64("loadMs");
        t.transferBytes = n.f64("transferBytes");
        t.encodedBytes = n.f64("encodedBytes");
        t.decodedBytes = n.f64("decodedBytes");
        t.protocol = n.opt_str("protocol");
        r.navigation = std::move(t);
    }
    r.fpMs = in.opt_f64("fpMs");
    r.vitals = read_vitals(in.required("vitals"));
    r.lcpElement = in.opt_str("lcpElement");
    r.interactions = in.u32("interactions");
    if (const Json* tasks = in.optional("longTasks")) {
        ObjectReader t(*tasks, "LongTasks");
        t.require_all({"count", "totalMs", "maxMs", "blockingMs"});
        r.longTasks = LongTasks{t.u32("count"), t.f64("totalMs"), t.f64("maxMs"), t.f64("blockingMs")};
    }
    {
        ObjectReader res(in.required("resources"), "ResourceSummary");
        res.require_all({"count", "transferBytes", "decodedBytes", "restricted", "byType"});
        r.resources.count = res.u32("count");
        r.resources.transferBytes = res.f64("transferBytes");
        r.resources.decodedBytes = res.f64("decodedBytes");
        r.resources.restricted = res.u32("restricted");
        const Json& by_type = res.required("byType");
        if (!by_type.is_array()) {
            ObjectReader::fail(fmt::format("`byType` of ResourceSummary must be an array, not {}",
                                           base::describe_json_value(by_type)));
        }
        for (const Json& item : by_type) {
            ObjectReader t(item, "ResourceTypeSummary");
            t.require_all({"initiatorType", "count", "transferBytes", "decodedBytes", "restricted"});
            r.resources.byType.push_back(ResourceTypeSummary{t.str("initiatorType"), t.u32("count"), t.f64("transferBytes"),
                                                             t.f64("decodedBytes"), t.u32("restricted")});
        }
    }
    if (const Json* memory = in.optional("memory")) {
        ObjectReader m(*memory, "Memory");
        m.require_all({"usedBytes", "totalBytes", "limitBytes"});
        r.memory = Memory{m.f64("usedBytes"), m.f64("totalBytes"), m.f64("limitBytes")};
    }
    // A missing id reads as empty; a null one is a type error.
    if (const auto it = value.find("id"); it != value.end()) {
        if (!it->is_string()) {
            ObjectReader::fail(fmt::format("`id` of PerfRecord must be a string, not {}", base::describe_json_value(*it)));
        }
        r.id = it->get<std::string>();
    }
    return r;
}

}  // namespace

base::Result<PerfRecord> read_perf_record(const nlohmann::json& value) {
    try {
        return read_record(value);
    } catch (const ReadError& error) {
        return base::fail(base::ErrorCode::InvalidData, error.message);
    }
}

base::Result<PerfRecord> read_perf_record_text(std::string_view text) {
    auto parsed = base::parse_json(text, {.duplicate_keys = base::DuplicateKeys::Reject});
    if (!parsed) return base::fail(base::ErrorCode::InvalidData, parsed.error().message);
    return read_perf_record(*parsed);
}

}  // namespace orvane::capture
