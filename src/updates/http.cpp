/*
 * Runs one blocking GET and sorts what happened into an HttpOutcome. http_get hands libcurl two
 * callbacks that share one Transfer on its stack: on_header follows the heads as they arrive and
 * decides which one is final, and on_body keeps bytes only after that. Either can stop the
 * transfer, and libcurl then reports no more than a write error, so they leave flags that tell the
 * reason. When curl_easy_perform returns, http_get weighs those flags together with libcurl's
 * code, and the order of its checks decides the outcome.
 */
#include "updates/http.hpp"

#include <curl/curl.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace orvex::updates {
namespace {

// Threads that make their first request at the same moment wait here until libcurl's process-wide
// set-up has run once.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Compares header names, which HTTP treats as case-insensitive. Only ASCII letters are folded, so
// the result does not depend on the locale.
bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_followed_redirect(long status) {
    return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
           status == 308;
}

// State shared by the callbacks and http_get for one request. It holds a pointer to the caller's
// request, so both must outlive curl_easy_perform. Facts about a head are replaced when the next
// head begins; the body is not, because nothing is stored before the final head.
struct Transfer {
    const HttpRequest* request = nullptr;
    long status = 0;
    bool has_location = false;
    std::optional<std::uint64_t> announced_length;  // the head's Content-Length
    bool final_head = false;    // the head of the answer that will not be followed is complete
    bool refused_body = false;  // we stopped the transfer on purpose
    bool out_of_memory = false;
    bool too_large = false;  // the body went past the request's limit
    platform::GrowingBuffer body;
};

// libcurl calls this once for each header line, and one request can bring several heads: interim
// 1xx answers, redirects, then the answer itself. Returning anything but the line's size aborts
// the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A status line starts a new head, so what the previous one said must go. Otherwise a
        // redirect's Location or length would be taken for the next answer's.
        t->final_head = false;
        t->has_location = false;
        t->announced_length.reset();
        const std::size_t sp = line.find(' ');
        // Takes the three characters after the first space: "HTTP/1.1 200 OK" gives 200. A line
        // without a space gives 0, which never counts as final.
        t->status = sp == std::string_view::npos
                        ? 0
                        : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    } else if (line == "\r\n" || line == "\n") {
        // The blank line closes the head. A 1xx head is only interim, and a redirect with a
        // Location leads on to another head; a 302 without one has nowhere to go and is final.
        if (t->status >= 200 && !(is_followed_redirect(t->status) && t->has_location))
            t->final_head = true;
        // A body announced past the limit is refused before its first byte.
        if (t->final_head && t->request->body_limit && t->announced_length &&
            *t->announced_length > *t->request->body_limit &&
            !(t->request->wants_body && !t->request->wants_body(t->status))) {
            // With a limit of 100, an announced 100 passes and 101 stops here. A status whose body
            // is unwanted is exempt, so a long error page still counts as an answer and not as
            // TooLarge.
            t->too_large = true;
            return 0;
        }
    } else {
        const std::size_t colon = line.find(':');
        // A line without a colon is ignored but reported as consumed, so the transfer goes on.
        if (colon == std::string_view::npos) return n;
        const std::string_view name = line.substr(0, colon);
        if (ieq(name, "location")) {
            t->has_location = true;
        } else if (ieq(name, "content-length")) {
            std::string_view value = line.substr(colon + 1);
            // The value arrives with its surrounding blanks and line end, as in " 1234\r\n". They
            // have to go because the number must fill the rest exactly.
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                      value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            std::uint64_t length = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), length);
            // A length too big to read is past any limit; one that is not a number is libcurl's to
            // refuse.
            if (error == std::errc::result_out_of_range) {
                t->announced_length = UINT64_MAX;
            } else if (error == std::errc{} && end == value.data() + value.size()) {
                t->announced_length = length;
            }
        }
    }
    return n;
}

// Receives the body in chunks of libcurl's choosing, so each test here must hold for a part of the
// body as well as for the whole.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->final_head) return n;  // the body of a redirect that is being followed
    if (t->request->wants_body && !t->request->wants_body(t->status)) {
        // Stops at the first chunk, before anything is stored, so the caller gets the status with
        // an empty body.
        t->refused_body = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // The stored size never exceeds the limit, so the subtraction cannot wrap, whereas adding n to
    // the size could. With a limit of 10 and 8 bytes stored, a chunk of 2 fits and one of 3 is
    // refused.
    if (t->request->body_limit && n > *t->request->body_limit - t->body.size()) {
        t->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // A failed append aborts the transfer, which http_get then reports as BodyFailed.
    if (!t->body.append({reinterpret_cast<const std::uint8_t*>(data), n})) {
        t->out_of_memory = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

}  // namespace

// Blocks until the transfer ends. Early returns during set-up keep the result's default outcome,
// BuildFailed, and add only a detail text.
HttpResult http_get(const HttpRequest& request) {
    global_init();
    HttpResult result;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        result.detail = "curl_easy_init failed";
        return result;
    }
    CURL* h = curl.get();
    Transfer t;
    t.request = &request;

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        // libcurl reads "Name:" with nothing after it as an order to drop that header; "Name;" is
        // its form for sending one with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) {
            result.detail = "header list";
            return result;
        }
        // Appending to a list that has entries returns the same head. Ownership must be given up
        // first, or reset would free the list it is about to keep. When the append fails, the old
        // list is still owned and gets freed.
        headers.release();
        headers.reset(next);
    }

    bool ok = true;
    // One failed option keeps ok false for good, so no request goes out with a setting, such as
    // the certificate checks, that libcurl did not accept.
    auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
    set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, USER_AGENT));
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
    set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    // The first address may be plain http where the caller allows it, but a redirect only ever
    // leads to https: a hop to http would let anyone on the path answer in the server's place.
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &t));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &t));
    // Trust store as OpenSSL programs find it: these variables replace the built-in places.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
        set(curl_easy_setopt(h, CURLOPT_CAINFO, file));
    // An empty variable counts as unset, so it does not replace libcurl's default.
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir)
        set(curl_easy_setopt(h, CURLOPT_CAPATH, dir));
    if (request.timeout) {
        // libcurl takes 0 as no time limit at all, so a deadline of zero or less becomes 1 ms.
        const long ms = static_cast<long>(
            std::max<std::chrono::milliseconds::rep>(1, request.timeout->count()));
        set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms));
    }
    if (!ok) {
        result.detail = "curl_easy_setopt failed";
        return result;
    }

    const CURLcode rc = curl_easy_perform(h);
    result.detail = curl_easy_strerror(rc);
    result.status = t.status;
    // The address belongs to the curl handle, so it is copied before the handle is released on
    // return.
    if (char* eff = nullptr; curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff)
        result.effective_url = eff;
    else
        result.effective_url = request.url;

    // This comes first because a transfer stopped for its size also ends in a write error, which
    // the checks below would report as BodyFailed.
    if (t.too_large) {
        result.outcome = HttpOutcome::TooLarge;
        return result;
    }
    // A body refused on purpose makes libcurl report an error although the answer is complete for
    // the caller, so it counts as success.
    if (rc == CURLE_OK || (t.refused_body && t.final_head)) {
        if (rc == CURLE_OK) {
            long code = 0;
            if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code)
                result.status = code;
        }
        result.outcome = HttpOutcome::Answer;
        result.body = std::move(t.body);
        return result;
    }
    // Either sign of a redirect is enough below: a hop already counted, or a last head with a 3xx
    // status when its target was rejected.
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    switch (rc) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            // After a redirect this is the target that cannot be followed, not our address.
            result.outcome = redirects > 0 || (t.status >= 300 && t.status < 400)
                                 ? HttpOutcome::RedirectFailed
                                 : HttpOutcome::BuildFailed;
            return result;
        case CURLE_OUT_OF_MEMORY:
            result.outcome = HttpOutcome::BuildFailed;
            return result;
        case CURLE_TOO_MANY_REDIRECTS:
            result.outcome = HttpOutcome::RedirectFailed;
            return result;
        default:
            break;
    }
    // From here the transfer broke off by itself. Whether the final head had arrived separates a
    // broken body from no answer.
    if (t.final_head) {
        // The head is in; a body we would not read anyway does not matter.
        if (request.wants_body && !request.wants_body(t.status)) {
            // This covers a connection lost before the first body byte, when on_body had no chance
            // to refuse it.
            result.outcome = HttpOutcome::Answer;
            return result;
        }
        result.outcome = HttpOutcome::BodyFailed;
        return result;
    }
    result.outcome = HttpOutcome::NoAnswer;
    return result;
}

// Returns string literals, so the caller never frees the text and may keep the pointer. A code
// without a case, such as 306 or the 0 of a request that got no answer, takes the default text.
const char* reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "<unknown status code>";
    }
}

}  // namespace orvex::updates
