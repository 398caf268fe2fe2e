#include "updates/updater.hpp"

#include <cctype>

#include "updates/http.hpp"
#include "updates/manifest.hpp"
#include "updates/minisign.hpp"
#include "updates/placeholders.hpp"
#include "updates/semver.hpp"

namespace orvex::updates {
namespace {

constexpr const char* NO_RELEASE = "Could not fetch a valid release JSON from the remote";

bool has_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (key.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(key[i])) == std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return true;
    }
    return false;
}

std::string for_url(const char* what, const std::string& url) { return std::string(what) + " for url (" + url + ")"; }

bool wants_manifest_body(long status) { return status >= 200 && status <= 299 && status != 204; }
bool wants_installer_body(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::expected<void, std::string> check_endpoints(const std::vector<std::string>& endpoints) {
    for (const auto& endpoint : endpoints) {
        const std::size_t colon = endpoint.find(':');
        std::string scheme = endpoint.substr(0, colon == std::string::npos ? 0 : colon);
        for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (colon == std::string::npos || scheme != "https") return std::unexpected(std::string(INSECURE_ENDPOINT_TEXT));
    }
    return {};
}

std::expected<Updater, std::string> Updater::create(UpdaterConfig config, std::chrono::milliseconds timeout) {
    if (config.endpoints.empty()) return std::unexpected(std::string("Updater does not have any endpoints set."));
    if (auto secure = check_endpoints(config.endpoints); !secure) return std::unexpected(secure.error());
    if (auto running = parse_semver(config.current_version); !running) return std::unexpected(running.error());
    return Updater(std::move(config), timeout);
}

std::expected<std::optional<Update>, std::string> Updater::check() const {
    HeaderList headers = config_.headers;
    if (!has_header(headers, "accept")) headers.emplace_back("accept", "application/json");
    const std::string target = config_.target;
    const SemVer running = *parse_semver(config_.current_version);

    std::optional<std::string> last_failure;
    std::optional<ReleaseManifest> release;
    for (const auto& endpoint : config_.endpoints) {
        const PlaceholderValues values{to_string(running), target, config_.arch, BUNDLE_TYPE};
        auto url = parse_absolute_url(complete_endpoint(endpoint, values));
        if (!url) return std::unexpected(url.error());

        HttpRequest request{*url, headers, timeout_, &wants_manifest_body, MANIFEST_BODY_LIMIT};
        HttpResult answer = http_get(request);
        switch (answer.outcome) {
            case HttpOutcome::BuildFailed: return std::unexpected(std::string("builder error"));
            case HttpOutcome::NoAnswer:
            case HttpOutcome::TooLarge: last_failure = for_url("error sending request", *url); continue;
            case HttpOutcome::RedirectFailed: last_failure = for_url("error following redirect", *url); continue;
            case HttpOutcome::BodyFailed:
                return std::unexpected(for_url("error decoding response body", answer.effective_url));
            case HttpOutcome::Answer: break;
        }
        if (answer.status == 204) return std::optional<Update>{};
        if (answer.status < 200 || answer.status > 299) continue;
        const std::string_view body(reinterpret_cast<const char*>(answer.body.data()), answer.body.size());
        auto json = parse_json_strict(body);
        if (!json) return std::unexpected(for_url("error decoding response body", answer.effective_url));
        // A flat layout without its address or signature is no manifest either: the next
        // endpoint may still answer.
        auto manifest = read_manifest(*json);
        if (manifest) {
            if (auto complete = check_manifest(*manifest); !complete) manifest = std::unexpected(complete.error());
        }
        if (!manifest) {
            last_failure = manifest.error();
            continue;
        }
        release = std::move(*manifest);
        last_failure.reset();
        break;
    }
    if (last_failure) return std::unexpected(*last_failure);
    if (!release) return std::unexpected(std::string(NO_RELEASE));
    auto decision = decide(*release, running, config_.target + "-" + config_.arch);
    if (!decision) return std::unexpected(decision.error());
    if (!*decision) return std::optional<Update>{};
    Update update;
    update.version = std::move((*decision)->version);
    update.download_url = std::move((*decision)->url);
    update.signature = std::move((*decision)->signature);
    update.pubkey = config_.pubkey;
    update.require_signed_version = config_.require_signed_version;
    update.headers = config_.headers;
    update.installer_limit = config_.installer_limit;
    return std::optional<Update>(std::move(update));
}

std::expected<platform::GrowingBuffer, std::string> download_and_verify(const Update& update) {
    HeaderList headers = update.headers;
    if (!has_header(headers, "accept")) headers.emplace_back("Accept", "application/octet-stream");
    HttpRequest request{update.download_url, headers, update.timeout, &wants_installer_body,
                        update.installer_limit};
    HttpResult answer = http_get(request);
    switch (answer.outcome) {
        case HttpOutcome::BuildFailed: return std::unexpected(for_url("builder error", update.download_url));
        case HttpOutcome::NoAnswer: return std::unexpected(for_url("error sending request", update.download_url));
        case HttpOutcome::RedirectFailed:
            return std::unexpected(for_url("error following redirect", update.download_url));
        case HttpOutcome::BodyFailed: return std::unexpected(std::string("error decoding response body"));
        case HttpOutcome::TooLarge:
            return std::unexpected("The installer at " + update.download_url + " is larger than " +
                                   std::to_string(update.installer_limit) +
                                   " bytes, the most this build downloads.");
        case HttpOutcome::Answer: break;
    }
    if (answer.status < 200 || answer.status > 299) {
        return std::unexpected("`Download request failed with status: " + std::to_string(answer.status) + " " +
                               reason_phrase(answer.status) + "`");
    }
    platform::GrowingBuffer bytes = std::move(answer.body);
    if (auto ok = verify_installer(update.pubkey, update.signature, bytes.bytes(), update.version,
                                   update.require_signed_version);
        !ok)
        return std::unexpected(ok.error());
    return bytes;
}

}  // namespace orvex::updates
