/*
 * Turns the command line into Options: it starts from the defaults plus the build's key pair and
 * shared secret, then walks argv once. Each switch either sets a field or is refused with a
 * message, and parsing stops at the first refusal. Numbers must parse in full and fall within a
 * range given per switch. Fault and failure-rate switches are checked by applying them to a
 * throwaway Faults, then kept as text in the order given. The capability lists, capability
 * parsing, the default data folder and the help text are defined here as well.
 */
#include "devserver/Options.h"

#include "devserver/Faults.h"

#include <BuildValues.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace zirv::devserver {

namespace {

// Accepts only when from_chars read the whole text. "", "12x", " 12" and "+5" all fail, and so
// does a value too large for Number (errc::result_out_of_range).
template <typename Number>
bool parseNumber(std::string_view text, Number& out)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

const std::vector<std::string>& allCapabilities()
{
    // A function-local static, built on the first call and handed out by reference after that, so
    // every caller sees the same vector.
    static const std::vector<std::string> all = {
        "listKeys", "writeKeys", "deleteKeys", "listBuckets", "listAllBucketNames", "readBuckets", "writeBuckets",
        "deleteBuckets", "readBucketEncryption", "writeBucketEncryption", "readBucketRetentions",
        "writeBucketRetentions", "readFileRetentions", "writeFileRetentions", "readFileLegalHolds",
        "writeFileLegalHolds", "readBucketReplications", "writeBucketReplications", "bypassGovernance", "listFiles",
        "readFiles", "shareFiles", "writeFiles", "deleteFiles"};
    return all;
}

const std::vector<std::string>& clientCapabilities()
{
    static const std::vector<std::string> client = {"listBuckets", "listFiles", "writeFiles"};
    return client;
}

std::vector<std::string> parseCapabilities(std::string_view text, std::string& error)
{
    // Only the whole text "all" counts here. In "all,listFiles", the name "all" reaches the loop
    // below and is refused as unknown.
    if (text == "all")
        return allCapabilities();
    std::vector<std::string> out;
    // Splits at each comma. "listFiles,," yields "listFiles" and then an empty name, which is
    // refused as unknown capability "". A single trailing comma ends the loop cleanly, because the
    // rest of the text is then empty.
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string name(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const auto& all = allCapabilities();
        // A single unknown name discards everything parsed so far: the result is empty and `error`
        // names the offender.
        if (std::find(all.begin(), all.end(), name) == all.end()) {
            error = "unknown capability \"" + name + "\"";
            return {};
        }
        // Duplicates are dropped and first-seen order is kept, so
        // "listFiles,listBuckets,listFiles" gives two entries.
        if (std::find(out.begin(), out.end(), name) == out.end())
            out.push_back(name);
    }
    // The loop either adds a name, skips a duplicate of one already added, or returns, so this is
    // reached with an empty list only when the text was empty.
    if (out.empty())
        error = "no capability named";
    return out;
}

std::filesystem::path defaultDataDir()
{
    // A set but empty XDG_DATA_HOME counts as unset. Without HOME too, the folder is relative to
    // the working directory.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "zirv2-devserver";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / ".local/share/zirv2-devserver";
}

std::string helpText(const char* program)
{
    std::string text = "Usage: ";
    text += program;
    // The defaults and limits quoted in this text are written out by hand. Change them together
    // with the Options defaults and the ranges passed in parseOptions.
    text += R"( [options]

The project's reference backend and B2 storage emulator. It serves the ZIRV
backend operations (accounts, catalogue, user data, upload registration) on one
port and an emulation of the B2 native API (v1 and v2 paths, downloads by name)
on another, persisting to SQLite and to files under the data folder.

Without options it serves on 127.0.0.1:8780 (backend) and 127.0.0.1:8781
(storage) with its data under $XDG_DATA_HOME/zirv2-devserver (a folder of
the user's alone) and prints the two addresses to give the client
(ZIRV_BACKEND_URL, ZIRV_B2_AUTH_URL), the secret that /control requests must
carry in the X-Zirv-Control header (ZIRV_CONTROL_SECRET) and an unrestricted
storage key made for this run (ZIRV_B2_FULL_KEY_ID, ZIRV_B2_FULL_APPLICATION_KEY).

Options:
  --data-dir DIR           data folder (database and stored files)
  --host ADDRESS           address to listen on (default 127.0.0.1)
  --backend-port N         backend port (default 8780; 0 picks a free port)
  --storage-port N         storage port (default 8781; 0 picks a free port)
  --catalogue-size N       records in the generated catalogue (default 1000,
                           at most 1000000; very small sizes are rounded up
                           so that every reference, owned media's included,
                           names a record)
  --page-size N            most records per synchronisation answer (default 500)
  --key-id ID              storage key id (default: the build's key id)
  --application-key KEY    storage application key (default: the build's key)
  --key-capabilities LIST  what that key may do: capability names separated by
                           commas, or "all" (default listBuckets,listFiles,
                           writeFiles: what the client needs)
  --application-secret S   shared secret expected at log-in and account
                           creation (default: the build's secret)
  --tls-cert FILE          serve HTTPS with this PEM certificate (needs --tls-key)
  --tls-key FILE           private key of the certificate
  --pbkdf2-iterations N    PBKDF2-HMAC-SHA256 rounds for new passwords
                           (default 100000)
  --max-body-bytes N       largest backend request body; larger ones get HTTP
                           400 (default 67108864)
  --keep-alive-seconds N   idle time before a kept-alive connection is closed
                           (default 2)
  --recommended-part-size N  the part size b2_authorize_account advises; B2
                           clients upload files above it as large files in
                           parts (default 100000000, at least 5000000)
  --verbose                print one line per request
  --help                   this text

Faults (also settable at run time: POST /control/faults on the backend port,
GET /control/faults and GET /control/log to read them back; every /control
request carries the header X-Zirv-Control: <ZIRV_CONTROL_SECRET>):
  --latency-ms N           add N ms before every answer
  --fail-rate OP=RATE      fail that share (0 to 1) of the operation's requests
                           (HTTP 500 with a failing status, or B2's error
                           shape); OP "all" means every operation
  --fault KIND[:OP]=COUNT  inject KIND into the next COUNT requests (of OP
                           only, when given). KIND is one of:
                             http500     HTTP 500 carrying a valid answer
                                         (storage: B2's error shape)
                             nonJson     an HTML body instead of JSON
                             dropUpload  the connection dropped in the middle
                                         of a storage upload
                             stall       an answer held back for --stall-ms
                             auth21      status code 21 (authentication failed;
                                         storage: 401 expired_auth_token)
  --stall-ms N             how long a stalled answer is held (default 120000)
  --fault-seed N           seed of the failure-rate draws (default 1)

Operation names are the last part of the path: zirvAccountLogin,
zirvDefinedStructureChangesRead, ..., b2_authorize_account, b2_upload_file,
download. Every injected fault is printed as a line starting with "fault:".
)";
    return text;
}

ParsedOptions parseOptions(int argc, const char* const* argv)
{
    ParsedOptions parsed;
    auto& o = parsed.options;
    // These defaults are set before the loop, so a switch later on the line overrides them.
    o.dataDir = defaultDataDir();
    o.keyId = zirv::build::b2KeyId;
    o.applicationKey = zirv::build::b2ApplicationKey;
    o.applicationSecret = zirv::build::applicationSecret;

    // Starts at 1 to skip the program name.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        // Accept both "--name value" and "--name=value".
        std::string name(arg);
        bool inlineValue = false;
        // Only arguments starting with "--" are split at '=', so "-h=1" is an unknown option. A
        // flag given an inline value, such as "--verbose=no", still just sets the flag and the
        // value is ignored.
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = std::string(arg.substr(0, eq));
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        // Takes the next argument and advances i past it, whatever it looks like. "--host
        // --verbose" sets host to "--verbose".
        auto needValue = [&]() -> bool {
            if (inlineValue)
                return true;
            if (i + 1 >= argc) {
                parsed.error = name + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        // Parses into int64_t first and checks the range there, so the cast below cannot overflow
        // the field. For example, "--backend-port 70000" is refused as "needs a whole number from
        // 0 to 65535".
        auto number = [&](auto& out, int64_t min, int64_t max) -> bool {
            if (!needValue())
                return false;
            int64_t v = 0;
            if (!parseNumber(value, v) || v < min || v > max) {
                parsed.error = name + " needs a whole number from " + std::to_string(min) + " to " +
                               std::to_string(max);
                return false;
            }
            // Narrows to the field's own type (int, int64_t, size_t or uint32_t). This is safe
            // here because every range passed fits that type.
            out = static_cast<std::remove_reference_t<decltype(out)>>(v);
            return true;
        };
        bool ok = true;
        if (name == "--help" || name == "-h") {
            parsed.showHelp = true;
        } else if (name == "--verbose") {
            o.verbose = true;
        } else if (name == "--data-dir") {
            // The comma expression performs the assignment only when a value was found, then
            // yields true.
            ok = needValue() && (o.dataDir = std::string(value), true);
        } else if (name == "--host") {
            ok = needValue() && (o.host = std::string(value), true);
        } else if (name == "--backend-port") {
            ok = number(o.backendPort, 0, 65535);
        } else if (name == "--storage-port") {
            ok = number(o.storagePort, 0, 65535);
        } else if (name == "--catalogue-size") {
            ok = number(o.catalogueSize, 0, 1000000);
        } else if (name == "--page-size") {
            ok = number(o.pageSize, 1, 1000000);
        } else if (name == "--key-id") {
            ok = needValue() && (o.keyId = std::string(value), true);
        } else if (name == "--application-key") {
            ok = needValue() && (o.applicationKey = std::string(value), true);
        } else if (name == "--key-capabilities") {
            // An assignment, not a comparison: ok records whether a value was found.
            if ((ok = needValue())) {
                std::string fault;
                // On an unknown name this leaves keyCapabilities empty, but the loop returns
                // straight after, so callers only see that alongside an error.
                o.keyCapabilities = parseCapabilities(value, fault);
                if (!fault.empty()) {
                    parsed.error = "--key-capabilities " + std::string(value) + ": " + fault;
                    ok = false;
                }
            }
        } else if (name == "--application-secret") {
            ok = needValue() && (o.applicationSecret = std::string(value), true);
        } else if (name == "--tls-cert") {
            ok = needValue() && (o.tlsCert = std::string(value), true);
        } else if (name == "--tls-key") {
            ok = needValue() && (o.tlsKey = std::string(value), true);
        } else if (name == "--pbkdf2-iterations") {
            ok = number(o.pbkdf2Iterations, 1, 10000000);
        } else if (name == "--max-body-bytes") {
            ok = number(o.maxBodyBytes, 1024, int64_t(1) << 40);
        } else if (name == "--keep-alive-seconds") {
            ok = number(o.keepAliveSeconds, 1, 3600);
        } else if (name == "--recommended-part-size") {
            ok = number(o.recommendedPartSize, 5000000, int64_t(5000000000));
        } else if (name == "--latency-ms") {
            ok = number(o.latencyMs, 0, 3600000);
        } else if (name == "--stall-ms") {
            ok = number(o.stallMs, 0, 86400000);
        } else if (name == "--fault-seed") {
            // UINT32_MAX fits in int64_t, so the whole seed range is accepted.
            ok = number(o.faultSeed, 0, UINT32_MAX);
        } else if (name == "--fault") {
            if ((ok = needValue())) {
                // A default-seeded Faults used only for its parser. The switch text is stored
                // unchanged and applied later to the real one.
                Faults probe;
                if (auto fault = probe.addFromSwitch(value); !fault.empty()) {
                    parsed.error = "--fault " + std::string(value) + ": " + fault;
                    ok = false;
                } else {
                    // Stored in command-line order, so the same switch given twice is applied
                    // twice.
                    o.faultSwitches.emplace_back(value);
                }
            }
        } else if (name == "--fail-rate") {
            if ((ok = needValue())) {
                Faults probe;
                if (auto fault = probe.setFailureRateFromSwitch(value); !fault.empty()) {
                    parsed.error = "--fail-rate " + std::string(value) + ": " + fault;
                    ok = false;
                } else {
                    o.failRateSwitches.emplace_back(value);
                }
            }
        } else {
            parsed.error = "unknown option " + std::string(arg);
            ok = false;
        }
        // Stops at the first refusal and leaves later arguments unread. What was set before the
        // refusal stays in options.
        if (!ok) {
            if (parsed.error.empty())
                parsed.error = "bad value for " + name;
            return parsed;
        }
    }
    // Checked after the loop, so the two switches may appear in either order. A mismatch sets
    // error but does not clear showHelp.
    if (o.tlsCert.empty() != o.tlsKey.empty())
        parsed.error = "--tls-cert and --tls-key go together";
    return parsed;
}

} // namespace zirv::devserver
