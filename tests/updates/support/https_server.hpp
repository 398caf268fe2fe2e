// Starts tests/updates/support/https_server.py for one test and stops it after.
// The server has its own certificate authority; start() points SSL_CERT_FILE at it,
// so the code under test verifies the server as it would a real one.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifndef ORVEX_TEST_SUPPORT_DIR
#error "ORVEX_TEST_SUPPORT_DIR must name tests/updates/support"
#endif

namespace orvex::test {

// Runs a Python web server in a child process and hands tests its address and its request log. The
// constructor writes the routes to a JSON file, forks, and blocks until the child prints its port;
// only then are port(), base() and url() meaningful. Requests travel back through a log file in
// the certificate folder, which the servers of one process share, so requests() sorts them out by
// port. The destructor ends the child, while the folder stays until the process exits.
struct Route {
    std::string path;  // "/updates/latest.json"; a query may be included
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;         // "@BASE@" becomes the server's base address
    std::string body_file;    // served from disk instead of `body` (large installers)
    bool binary = false;      // `body` holds raw bytes: sent unchanged
    bool stall_head = false;  // read the request, never answer
    // Zero differs from unset: zero sends the head and no body byte, unset never stalls.
    std::optional<std::size_t>
        stall_body_after;  // send the head and this many body bytes, then stall
    // Text rather than a number, so a test can announce a length that is malformed or too big for
    // any integer type.
    std::optional<std::string> content_length;  // sent instead of the real length
    bool omit_length = false;
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;

    // First value of a header, the name compared without regard to case.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
        for (const auto& [k, v] : headers) {
            // Equal lengths are settled first, which keeps name[i] in range in the loop below.
            if (k.size() != name.size()) continue;
            bool same = true;
            // The casts matter because tolower is undefined for the negative values a plain char
            // can hold.
            for (std::size_t i = 0; i < k.size() && same; ++i)
                same = std::tolower(static_cast<unsigned char>(k[i])) ==
                       std::tolower(static_cast<unsigned char>(name[i]));
            if (same) return v;
        }
        return std::nullopt;
    }
};

// A loopback port that nothing listens on right now.
inline int unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it chose.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no free port");
    // The socket was bound but never listened, and it is closed before the number is returned, so
    // a connection to this port finds no listener.
    const int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// One certificate folder per test process, made once; servers of the process share it.
inline const std::filesystem::path& certificate_dir() {
    static const std::filesystem::path dir = [] {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvex-https-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        return std::filesystem::path(tmpl);
    }();
    // Declared after dir, so it is destroyed before dir and can still read the path at process
    // exit.
    static const struct Cleanup {
        ~Cleanup() {
            // The error_code overload keeps a failed removal from throwing out of a destructor.
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup;
    return dir;
}

enum class ServerCertificate { Trusted, Untrusted, WrongHost };
// Defined outside HttpsServer because the default argument of its constructor needs these member
// initializers, which a nested struct could not offer until the class is complete.
struct ServerOptions {
    ServerCertificate certificate = ServerCertificate::Trusted;
    bool plain = false;  // plain HTTP
};

class HttpsServer {
  public:
    using Certificate = ServerCertificate;
    using Options = ServerOptions;

    explicit HttpsServer(std::vector<Route> routes, Options options = {}) : options_(options) {
        // The first call creates the shared folder here in the parent, before the fork, so the
        // child inherits the same path instead of making its own.
        state_ = certificate_dir() / ("server-" + std::to_string(counter()++));
        std::filesystem::create_directories(state_);
        routes_file_ = state_ / "routes.json";
        // Must come before the fork, so the routes file exists when the child starts.
        set_routes(std::move(routes));

        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        // The child either becomes Python or leaves through _exit, which skips static destructors;
        // a normal exit after a failed exec would delete the parent's certificate folder.
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            // These strings are named because argv keeps bare pointers into them up to the exec.
            const std::string script = std::string(ORVEX_TEST_SUPPORT_DIR) + "/https_server.py";
            const std::string cert_dir = certificate_dir().string();
            const char* cert = options.certificate == Certificate::Trusted     ? "trusted"
                               : options.certificate == Certificate::Untrusted ? "untrusted"
                                                                               : "wrong-host";
            std::vector<const char*> argv = {
                "python3",  script.c_str(),       "--state-dir",   cert_dir.c_str(),
                "--routes", routes_file_.c_str(), "--certificate", cert};
            if (options.plain) argv.push_back("--plain");
            argv.push_back(nullptr);
            ::execvp("python3", const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        ::close(out[1]);
        // The child's first output line is the start signal. The parent closed its own write end
        // just above; otherwise a child that dies silently would leave this read waiting forever
        // instead of seeing end of file.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        // Throwing from a constructor skips the destructor, so the child has to be ended by hand
        // here.
        if (!line.starts_with("PORT ")) {
            stop();
            throw std::runtime_error("the HTTPS test server did not start: " + line);
        }
        // The number starts after the five characters of the prefix: "PORT 4711" gives 4711.
        port_ = std::stoi(line.substr(5));
        ::setenv("SSL_CERT_FILE", (certificate_dir() / "ca.pem").c_str(), 1);
    }

    // A copy would hold the same process id, and both objects would then signal and wait for one
    // child.
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;
    ~HttpsServer() { stop(); }

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string base() const {
        return std::string(options_.plain ? "http" : "https") +
               "://localhost:" + std::to_string(port_);
    }
    // The path is appended unchanged, so it has to bring its leading slash.
    [[nodiscard]] std::string url(std::string_view path) const {
        return base() + std::string(path);
    }
    [[nodiscard]] static std::filesystem::path ca_file() { return certificate_dir() / "ca.pem"; }

    // Replaces the routes; the server reads them again for every request.
    void set_routes(std::vector<Route> routes) {
        // Keyed by path, so of two routes with the same path the later one wins.
        nlohmann::json all = nlohmann::json::object();
        for (const auto& r : routes) {
            nlohmann::json j;
            j["status"] = r.status;
            // A list of pairs, not an object, so order and repeated names survive.
            j["headers"] = nlohmann::json::array();
            for (const auto& [k, v] : r.headers) j["headers"].push_back({k, v});
            // When several are set, body_file wins over the binary form, and that over plain text.
            if (!r.body_file.empty()) {
                j["body_file"] = r.body_file;
            } else if (r.binary) {
                // JSON text must be valid UTF-8 and dump() throws on anything else, so raw bytes
                // travel as base64.
                j["body_base64"] = encode(r.body);
            } else {
                j["body"] = r.body;
            }
            if (r.stall_head) j["stall_head"] = true;
            if (r.stall_body_after) j["stall_body_after"] = *r.stall_body_after;
            if (r.content_length) j["content_length"] = *r.content_length;
            if (r.omit_length) j["omit_length"] = true;
            all[r.path] = j;
        }
        // Written beside the target and then renamed, so a server reading at that moment gets the
        // old routes or the new ones, never half a file. The temporary stream closes at the end of
        // its statement, which flushes it before the rename.
        const auto tmp = routes_file_.string() + ".tmp";
        std::ofstream(tmp) << all.dump();
        std::filesystem::rename(tmp, routes_file_);
    }

    // The requests received so far, in arrival order.
    [[nodiscard]] std::vector<RecordedRequest> requests() const {
        std::vector<RecordedRequest> out;
        // If no log exists yet, the loop does not run and the result is empty.
        std::ifstream in(certificate_dir() / "requests.jsonl");
        std::string line;
        while (std::getline(in, line)) {
            // Parsing without exceptions lets a line that is not complete JSON, such as one still
            // being written, be skipped.
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_discarded()) continue;
            RecordedRequest r{j["method"], j["path"], {}};
            for (const auto& h : j["headers"]) r.headers.emplace_back(h[0], h[1]);
            out.push_back(std::move(r));
        }
        // All servers of a process log to one file; keep this server's by its port.
        return filter(out);
    }

  private:
    std::vector<RecordedRequest> filter(std::vector<RecordedRequest> all) const {
        std::vector<RecordedRequest> mine;
        // The colon keeps port 4431 from matching a host that ends in 14431. A request without a
        // Host header belongs to no server and is dropped.
        const std::string suffix = ":" + std::to_string(port_);
        for (auto& r : all) {
            const auto host = r.header("host");
            if (host && host->ends_with(suffix)) mine.push_back(std::move(r));
        }
        return mine;
    }

    static std::string encode(const std::string& bytes) {
        static constexpr char A[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::size_t i = 0;
        // Unsigned bytes, because a negative char would spread its sign bits over the whole group.
        auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
        for (; i + 3 <= bytes.size(); i += 3) {
            // Three bytes form 24 bits, read out as four 6-bit indexes: 4D 5A 90 gives 19, 21, 42,
            // 16, which is "TVqQ".
            const unsigned n = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
            out += {A[n >> 18], A[(n >> 12) & 63], A[(n >> 6) & 63], A[n & 63]};
        }
        // One byte left over gives two symbols and two pads: 4D becomes "TQ==". Two bytes give
        // three symbols and one pad: 4D 5A becomes "TVo=".
        if (bytes.size() - i == 1) {
            const unsigned n = b(i) << 16;
            out += {A[n >> 18], A[(n >> 12) & 63], '=', '='};
        } else if (bytes.size() - i == 2) {
            const unsigned n = (b(i) << 16) | (b(i + 1) << 8);
            out += {A[n >> 18], A[(n >> 12) & 63], A[(n >> 6) & 63], '='};
        }
        return out;
    }

    // Shared by all servers of the process, so no two get the same state folder.
    static int& counter() {
        static int n = 0;
        return n;
    }

    void stop() {
        // Makes a second call harmless, and keeps -1 away from kill, where it would address every
        // process the user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Waiting reaps the child, so it is really gone when this returns.
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    Options options_;
    std::filesystem::path state_;
    std::filesystem::path routes_file_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace orvex::test
