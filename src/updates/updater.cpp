#include "updates/updater.hpp"

#include <cctype>

#include "updates/http.hpp"
#include "updates/manifest.hpp"
#include "updates/minisign.hpp"
#include "updates/placeholders.hpp"
#include "updates/semver.hpp"

namespace orvex::updates {
namespace {

using platform::ErrorKind;
using platform::fail;
using platform::Result;

constexpr const char* NO_RELEASE = "Could not fetch a valid release JSON from the remote";

bool has_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (key.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(key[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return true;
    }
    return false;
}

std::string for_url(const char* what, const std::string& url) {
    return std::string(what) + " for url (" + url + ")";
}

// A 204 has no content and check() reads it as no newer release, so it is left out here though it
// lies within 200 to 299.
bool wants_manifest_body(long status) { return status >= 200 && status <= 299 && status != 204; }
bool wants_installer_body(long status) { return status >= 200 && status <= 299; }

}  // namespace

Result<> check_endpoints(const std::vector<std::string>& endpoints) {
    for (const auto& endpoint : endpoints) {
        const std::size_t colon = endpoint.find(':');
        std::string scheme = endpoint.substr(0, colon == std::string::npos ? 0 : colon);
        for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (colon == std::string::npos || scheme != "https")
            return fail(ErrorKind::InvalidInput, INSECURE_ENDPOINT_TEXT);
    }
    return {};
}

Result<Updater> Updater::create(UpdaterConfig config, std::chrono::milliseconds timeout) {
    if (config.endpoints.empty())
        return fail(ErrorKind::InvalidInput, "Updater does not have any endpoints set.");
    ORVEX_TRY(check_endpoints(config.endpoints));
    ORVEX_TRY(parse_semver(config.current_version));
    return Updater(std::move(config), timeout);
}

Result<std::optional<Update>> Updater::check() const {
    HeaderList headers = config_.headers;
    if (!has_header(headers, "accept")) headers.emplace_back("accept", "application/json");
    const std::string target = config_.target;
    const SemVer running = *parse_semver(config_.current_version);

    std::optional<platform::Error> last_failure;
    std::optional<ReleaseManifest> release;
    for (const auto& endpoint : config_.endpoints) {
        const PlaceholderValues values{to_string(running), target, config_.arch, BUNDLE_TYPE};
        const std::string url = ORVEX_TRY(parse_absolute_url(complete_endpoint(endpoint, values)));

        HttpRequest request{url, headers, timeout_, &wants_manifest_body, MANIFEST_BODY_LIMIT};
        HttpResult answer = http_get(request);
        switch (answer.outcome) {
            case HttpOutcome::BuildFailed:
                return fail(ErrorKind::Other, "builder error");
            case HttpOutcome::NoAnswer:
            case HttpOutcome::TooLarge:
                last_failure =
                    platform::error(ErrorKind::Network, for_url("error sending request", url));
                continue;
            case HttpOutcome::RedirectFailed:
                last_failure =
                    platform::error(ErrorKind::Network, for_url("error following redirect", url));
                continue;
            case HttpOutcome::BodyFailed:
                return fail(ErrorKind::Network,
                            for_url("error decoding response body", answer.effective_url));
            case HttpOutcome::Answer:
                break;
        }
        if (answer.status == 204) return std::optional<Update>{};
        if (answer.status < 200 || answer.status > 299) continue;
        const std::string_view body(reinterpret_cast<const char*>(answer.body.data()),
                                    answer.body.size());
        auto json = parse_json_strict(body);
        if (!json)
            return fail(ErrorKind::InvalidData,
                        for_url("error decoding response body", answer.effective_url));
        // A flat layout without its address or signature is no manifest either: the next
        // endpoint may still answer.
        auto manifest = read_manifest(*json);
        if (manifest) {
            if (auto complete = check_manifest(*manifest); !complete)
                manifest = fail(std::move(complete.error()));
        }
        if (!manifest) {
            last_failure = manifest.error();
            continue;
        }
        release = std::move(*manifest);
        last_failure.reset();
        break;
    }
    if (last_failure) return fail(std::move(*last_failure));
    if (!release) return fail(ErrorKind::InvalidData, NO_RELEASE);
    std::optional<Decision> decision =
        ORVEX_TRY(decide(*release, running, config_.target + "-" + config_.arch));
    if (!decision) return std::optional<Update>{};
    Update update;
    update.version = std::move(decision->version);
    update.download_url = std::move(decision->url);
    update.signature = std::move(decision->signature);
    update.pubkey = config_.pubkey;
    update.require_signed_version = config_.require_signed_version;
    update.headers = config_.headers;
    update.installer_limit = config_.installer_limit;
    return std::optional<Update>(std::move(update));
}

Result<platform::GrowingBuffer> download_and_verify(const Update& update) {
    HeaderList headers = update.headers;
    if (!has_header(headers, "accept")) headers.emplace_back("Accept", "application/octet-stream");
    HttpRequest request{update.download_url, headers, update.timeout, &wants_installer_body,
                        update.installer_limit};
    HttpResult answer = http_get(request);
    switch (answer.outcome) {
        case HttpOutcome::BuildFailed:
            return fail(ErrorKind::Other, for_url("builder error", update.download_url));
        case HttpOutcome::NoAnswer:
            return fail(ErrorKind::Network, for_url("error sending request", update.download_url));
        case HttpOutcome::RedirectFailed:
            return fail(ErrorKind::Network,
                        for_url("error following redirect", update.download_url));
        case HttpOutcome::BodyFailed:
            return fail(ErrorKind::Network, "error decoding response body");
        case HttpOutcome::TooLarge:
            return fail(ErrorKind::InvalidData, "The installer at " + update.download_url +
                                                    " is larger than " +
                                                    std::to_string(update.installer_limit) +
                                                    " bytes, the most this build downloads.");
        case HttpOutcome::Answer:
            break;
    }
    if (answer.status < 200 || answer.status > 299) {
        return fail(ErrorKind::Network,
                    "`Download request failed with status: " + std::to_string(answer.status) + " " +
                        reason_phrase(answer.status) + "`");
    }
    platform::GrowingBuffer bytes = std::move(answer.body);
    ORVEX_TRY(verify_installer(update.pubkey, update.signature, bytes.bytes(), update.version,
                               update.require_signed_version));
    return bytes;
}

}  // namespace orvex::updates
