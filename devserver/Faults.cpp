/*
 * Keeps the server's fault-injection settings behind one mutex: a fixed latency, a stall duration,
 * per-operation failure rates and a list of counted faults. Settings come from command-line
 * switches through addFromSwitch and setFailureRateFromSwitch, or from a JSON object through
 * apply, which validates everything before changing anything. Per request, callers consult
 * applyLatency, take, rollFailure and stall. Each fault that fires is printed and appended to a
 * bounded log. Waits use a condition variable, so shutdown wakes every sleeping request at once.
 */
#include "devserver/Faults.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <thread>

namespace zirv::devserver {

namespace {

// record drops the oldest line once the log holds more than this many.
constexpr size_t kLogLimit = 1000;

// apply walks this table to find counted-fault keys, so a kind missing here cannot be set through
// JSON, and faultKindName answers "?" for it.
constexpr std::pair<FaultKind, std::string_view> kNames[] = {
    {FaultKind::http500, "http500"},       {FaultKind::nonJson, "nonJson"},
    {FaultKind::dropUpload, "dropUpload"}, {FaultKind::stall, "stall"},
    {FaultKind::auth21, "auth21"},
};

// The whole text must be consumed: "3x" and "" fail. A leading '+' is refused, and negative
// numbers parse but are rejected by the callers.
template <typename Number>
bool parseFaultNumber(std::string_view text, Number& out)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// stod accepts forms such as "1e-1" and throws on text with no number, caught here. The used check
// refuses trailing text, and "nan" fails both comparisons, so it is refused too.
bool parseRate(std::string_view text, double& out)
{
    try {
        size_t used = 0;
        out = std::stod(std::string(text), &used);
        return used == text.size() && out >= 0.0 && out <= 1.0;
    } catch (...) {
        return false;
    }
}

// The operations a counted fault or a failure rate may name; any other name is refused with
// unknownOperation.
constexpr std::string_view kFaultOperations[] = {
    "zirvAccountLogin", "zirvAccountCreate", "zirvAccountChangePassword", "zirvDefinedStructureChangesRead",
    "zirvUserStructureChangesRead", "zirvUserStructureForceDownload", "zirvUserStructureChangesUpdate",
    "zirvUserAudioHashcode", "zirvUserChoreographyHashcode", "zirvUserAudioCreate", "zirvUserChoreographyCreate",
    "b2_authorize_account", "b2_list_buckets", "b2_create_bucket", "b2_update_bucket", "b2_delete_bucket",
    "b2_get_upload_url", "b2_upload_file", "b2_list_file_names", "b2_list_file_versions", "b2_get_file_info",
    "b2_delete_file_version", "b2_hide_file", "b2_copy_file", "b2_get_download_authorization",
    "b2_start_large_file", "b2_get_upload_part_url", "b2_upload_part", "b2_finish_large_file",
    "b2_cancel_large_file", "b2_list_parts", "b2_list_unfinished_large_files", "b2_create_key", "b2_list_keys",
    "b2_delete_key", "download",
};

std::string unknownOperation(std::string_view name)
{
    return "unknown operation " + std::string(name);
}

} // namespace

// Built once, on first call, from the array above.
const std::vector<std::string_view>& faultOperations()
{
    static const std::vector<std::string_view> names(std::begin(kFaultOperations), std::end(kFaultOperations));
    return names;
}

bool isFaultOperation(std::string_view name)
{
    return std::find(std::begin(kFaultOperations), std::end(kFaultOperations), name) != std::end(kFaultOperations);
}

std::string_view faultKindName(FaultKind kind)
{
    for (const auto& [k, name] : kNames)
        if (k == kind)
            return name;
    return "?";
}

std::optional<FaultKind> faultKindFromName(std::string_view name)
{
    for (const auto& [k, n] : kNames)
        if (n == name)
            return k;
    return std::nullopt;
}

// The same seed gives the same sequence of rolls in rollFailure, given the same order of calls.
Faults::Faults(uint32_t seed)
    : m_random(seed)
{
}

void Faults::setLatency(std::chrono::milliseconds latency)
{
    std::lock_guard lock(m_mutex);
    m_latency = latency;
}

void Faults::setStallDuration(std::chrono::milliseconds duration)
{
    std::lock_guard lock(m_mutex);
    m_stall = duration;
}

// Sets the value reset returns to as well as the current one; setStallDuration changes only the
// current one.
void Faults::setDefaultStallDuration(std::chrono::milliseconds duration)
{
    std::lock_guard lock(m_mutex);
    m_defaultStall = duration;
    m_stall = duration;
}

// A rate of 0 or less removes the entry, so the operation falls back to the "all" rate in
// rollFailure, if there is one.
void Faults::setFailureRate(const std::string& operation, double rate)
{
    std::lock_guard lock(m_mutex);
    if (rate <= 0.0)
        m_rates.erase(operation);
    else
        m_rates[operation] = rate;
}

// A zero count is accepted and adds nothing. Equal kind and operation pairs stay separate entries:
// adding http500 twice with count 2 gives four hits in all.
void Faults::add(FaultKind kind, int count, const std::string& operation)
{
    if (count <= 0)
        return;
    std::lock_guard lock(m_mutex);
    m_counted.push_back({kind, count, operation});
}

// The seed, the log and the shutdown flag are kept; the stall returns to its default rather than
// to 0.
void Faults::reset()
{
    std::lock_guard lock(m_mutex);
    m_latency = std::chrono::milliseconds(0);
    m_stall = m_defaultStall;
    m_rates.clear();
    m_counted.clear();
}

void Faults::reseed(uint32_t seed)
{
    std::lock_guard lock(m_mutex);
    m_random.seed(seed);
}

// "http500:b2_upload_file=3" gives kind http500, operation b2_upload_file and count 3; "stall=2"
// leaves the operation empty, matching any. The count is checked before the kind name, so
// "bogus=x" reports the count.
std::string Faults::addFromSwitch(std::string_view text)
{
    const auto equals = text.find('=');
    if (equals == std::string_view::npos)
        return "expected KIND[:OPERATION]=COUNT";
    auto head = text.substr(0, equals);
    int count = 0;
    if (!parseFaultNumber(text.substr(equals + 1), count) || count < 0)
        return "the count must be a whole number";
    std::string operation;
    if (auto colon = head.find(':'); colon != std::string_view::npos) {
        operation = std::string(head.substr(colon + 1));
        head = head.substr(0, colon);
    }
    auto kind = faultKindFromName(head);
    if (!kind)
        return "unknown fault " + std::string(head);
    if (!operation.empty() && !isFaultOperation(operation))
        return unknownOperation(operation);
    add(*kind, count, operation);
    return {};
}

// "all=0.1" sets the fallback rate for every operation without its own; "=0.5" is refused because
// the operation part is empty.
std::string Faults::setFailureRateFromSwitch(std::string_view text)
{
    const auto equals = text.find('=');
    double rate = 0;
    if (equals == std::string_view::npos || equals == 0 || !parseRate(text.substr(equals + 1), rate))
        return "expected OPERATION=RATE with a rate from 0 to 1";
    if (const auto operation = text.substr(0, equals); operation != "all" && !isFaultOperation(operation))
        return unknownOperation(operation);
    setFailureRate(std::string(text.substr(0, equals)), rate);
    return {};
}

std::string Faults::apply(const nlohmann::json& settings)
{
    if (!settings.is_object())
        return "the settings must be a JSON object";
    // Everything is checked before anything changes: a refused request
    // leaves the faults as they were.
    static constexpr std::string_view kKeys[] = {"reset", "latencyMs", "stallMs", "failRate", "http500",
                                                 "nonJson", "dropUpload", "stall", "auth21"};
    // Unknown keys are refused before any value is looked at.
    for (const auto& [key, value] : settings.items())
        if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys))
            return "unknown setting " + key;
    if (auto it = settings.find("reset"); it != settings.end() && !it->is_boolean())
        return "reset must be true or false";
    // 2.5 and -1 are both refused; only non-negative integers pass.
    for (const char* key : {"latencyMs", "stallMs"}) {
        auto it = settings.find(key);
        if (it != settings.end() && (!it->is_number_integer() || it->get<int64_t>() < 0))
            return std::string(key) + " must be a whole number of at least 0";
    }
    if (auto it = settings.find("failRate"); it != settings.end()) {
        if (!it->is_object())
            return "failRate must map operations to rates";
        for (const auto& [operation, rate] : it->items()) {
            if (operation != "all" && !isFaultOperation(operation))
                return unknownOperation(operation);
            if (!rate.is_number() || rate.get<double>() < 0 || rate.get<double>() > 1)
                return "failRate values must lie between 0 and 1";
        }
    }
    // Counted faults are parsed into pending and added only after every key has passed its checks.
    struct Pending {
        FaultKind kind;
        int count;
        std::string operation;
    };
    std::vector<Pending> pending;
    for (const auto& [kind, name] : kNames) {
        auto it = settings.find(std::string(name));
        if (it == settings.end())
            continue;
        // A counted fault is either a bare count or an object with a count and, optionally, an
        // operation.
        const std::string shape = std::string(name) + " must be a count of at least 0 or {\"count\":N,\"operation\":\"...\"}";
        const nlohmann::json* count = nullptr;
        std::string operation;
        if (it->is_object()) {
            for (const auto& [key, value] : it->items())
                if (key != "count" && key != "operation")
                    return shape;
            if (!it->contains("count"))
                return shape;
            count = &(*it)["count"];
            if (it->contains("operation")) {
                if (!(*it)["operation"].is_string())
                    return shape;
                operation = (*it)["operation"].get<std::string>();
                if (!isFaultOperation(operation))
                    return unknownOperation(operation);
            }
        } else {
            count = &*it;
        }
        // The upper bound keeps the value within int before get<int> below.
        if (!count->is_number_integer() || count->get<int64_t>() < 0 || count->get<int64_t>() > 1'000'000'000)
            return shape;
        pending.push_back({kind, count->get<int>(), operation});
    }

    // Reset runs before the new values, so {"reset":true,"http500":2} leaves exactly that one
    // counted fault.
    if (settings.value("reset", false))
        reset();
    if (auto it = settings.find("latencyMs"); it != settings.end())
        setLatency(std::chrono::milliseconds(it->get<int64_t>()));
    if (auto it = settings.find("stallMs"); it != settings.end())
        setStallDuration(std::chrono::milliseconds(it->get<int64_t>()));
    if (auto it = settings.find("failRate"); it != settings.end())
        for (const auto& [operation, rate] : it->items())
            setFailureRate(operation, rate.get<double>());
    for (const auto& p : pending)
        add(p.kind, p.count, p.operation);
    return {};
}

nlohmann::json Faults::describe() const
{
    std::lock_guard lock(m_mutex);
    nlohmann::json out;
    out["latencyMs"] = m_latency.count();
    out["stallMs"] = m_stall.count();
    out["failRate"] = nlohmann::json::object();
    for (const auto& [operation, rate] : m_rates)
        out["failRate"][operation] = rate;
    out["pending"] = nlohmann::json::array();
    for (const auto& c : m_counted)
        out["pending"].push_back(
            {{"fault", faultKindName(c.kind)}, {"remaining", c.remaining}, {"operation", c.operation}});
    return out;
}

nlohmann::json Faults::log() const
{
    std::lock_guard lock(m_mutex);
    return nlohmann::json(std::vector<std::string>(m_log.begin(), m_log.end()));
}

// Printing happens before the lock is taken; only the log itself is guarded.
void Faults::record(const std::string& line)
{
    std::printf("fault: %s\n", line.c_str());
    std::fflush(stdout);
    std::lock_guard lock(m_mutex);
    m_log.push_back(line);
    if (m_log.size() > kLogLimit)
        m_log.pop_front();
}

// The latency is copied and the lock released first, because record takes the same mutex. The wait
// returns early once shutdown is set, and at once if it already was.
void Faults::applyLatency(std::string_view operation)
{
    std::chrono::milliseconds latency;
    {
        std::lock_guard lock(m_mutex);
        latency = m_latency;
    }
    if (latency.count() <= 0)
        return;
    record("latency " + std::to_string(latency.count()) + " ms on " + std::string(operation));
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, latency, [this] { return m_shutdown; });
}

// Uses the first entry of the right kind whose operation is empty or equal to this one, so list
// order decides which entry is used. An entry with remaining 2 hits twice: the first take leaves
// 1, the second erases it.
bool Faults::take(FaultKind kind, std::string_view operation)
{
    bool hit = false;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_counted.begin(); it != m_counted.end(); ++it) {
            if (it->kind != kind || (!it->operation.empty() && it->operation != operation))
                continue;
            hit = true;
            if (--it->remaining <= 0)
                m_counted.erase(it);
            break;
        }
    }
    // A stall is logged by stall() itself, with its duration.
    if (hit && kind != FaultKind::stall)
        record(std::string(faultKindName(kind)) + " on " + std::string(operation));
    return hit;
}

// An operation's own rate overrides "all": with all=0.5 and b2_upload_file=0.1, uploads fail about
// one time in ten. The roll happens under the lock because m_random is shared; the draw lies in
// [0, 1), so a rate of 1 always fails.
bool Faults::rollFailure(std::string_view operation)
{
    double rate = 0;
    bool hit = false;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_rates.find(std::string(operation));
        if (it == m_rates.end())
            it = m_rates.find("all");
        if (it == m_rates.end())
            return false;
        rate = it->second;
        hit = std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < rate;
    }
    if (hit)
        record("failure (rate " + std::to_string(rate) + ") on " + std::string(operation));
    return hit;
}

// The duration is copied under the lock, which is released for record and taken again for the
// wait.
void Faults::stall(std::string_view operation)
{
    std::unique_lock lock(m_mutex);
    const auto duration = m_stall;
    lock.unlock();
    record("stall " + std::to_string(duration.count()) + " ms on " + std::string(operation));
    lock.lock();
    m_wake.wait_for(lock, duration, [this] { return m_shutdown; });
}

// The flag is set under the mutex, so a waiter cannot check it and then sleep past it; nothing
// shown clears it, so later waits return immediately.
void Faults::shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        m_shutdown = true;
    }
    m_wake.notify_all();
}

} // namespace zirv::devserver
