/*
 * Runs the HTTP client and the download helper against a small server inside the test process,
 * bound to 127.0.0.1. A test gives LoopbackHost a map from path to complete raw response, asks it
 * for a full address and passes that to the client. The server handles one connection at a time on
 * its own thread, which the destructor stops and joins before the listening socket is closed. For
 * get, a 404 is an ordinary result with status and body and no error, whereas download reports the
 * same status as error text and writes nothing.
 */
#include "platform/http_client.hpp"
#include "update/download.hpp"

#include "update_temp_folder.hpp"
#include "update_zip_builder.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <thread>

namespace torvane {
namespace {

using namespace std::chrono_literals;

// A loopback HTTP/1.0 host that answers each path with fixed bytes; a path
// marked as stalling sends its headers and part of the body, then goes quiet.
class LoopbackHost {
  public:
    explicit LoopbackHost(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
        // A proxy from the environment would carry these loopback requests elsewhere.
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(name);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        // The port stays zero from the braces above, so the system picks a free one and
        // getsockname has to read it back after bind.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, once the socket listens and the port is known. A client that connects
        // before the first poll simply waits in the backlog.
        thread_ = std::thread([this] { serve(); });
    }
    // The flag must be set before the join, or serve would never return. The socket is closed
    // after the join, so the thread cannot poll a closed descriptor.
    ~LoopbackHost() {
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string address(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    void serve() {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            // The 50 ms timeout brings the loop back to stopping_ even when nobody connects, which
            // bounds how long the destructor waits.
            if (::poll(&waiting, 1, 50) <= 0) continue;
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) continue;
            std::string request;
            char buffer[4096];
            // A request may arrive in pieces, so bytes are collected until the blank line that
            // ends the headers, or until the peer closes or recv fails.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            // For "GET /ok HTTP/1.1" the first space is at 3, so the path starts at 4 and runs 3
            // characters to the space at 7. With an empty request npos + 1 wraps to 0, the path is
            // empty and the answer is 404.
            const std::size_t pathStart = request.find(' ') + 1;
            const std::string path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);
            const auto found = answers_.find(path);
            const std::string answer = found == answers_.end()
                                           ? "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"
                                           : found->second;
            ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            if (path == "/stall") {
                // Hold the connection open without finishing the body.
                while (!stopping_)
                    std::this_thread::sleep_for(10ms);
            }
            ::close(connection);
        }
    }

    std::map<std::string, std::string> answers_;
    int listener_ = -1;
    int port_ = 0;
    // Written by the test's thread and read by the server thread, hence atomic.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Each line in headers must bring its own "\r\n"; the one added after them then forms the blank
// line before the body.
std::string answer(const std::string& statusLine, const std::string& headers, const std::string& body) {
    return "HTTP/1.0 " + statusLine + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           headers + "\r\n" + body;
}

// The expected status and body are those of the last answer, so /moved gives 200 and not 302. Both
// Location values are bare paths, which the client has to resolve against the host it asked.
TEST(UpdateHttpClient, ReadsStatusAndBodyAndFollowsRedirects) {
    LoopbackHost host({
        {"/ok", answer("200 OK", "", "manifest")},
        {"/missing", answer("404 Not Found", "", "<h1>gone</h1>")},
        {"/moved", answer("302 Found", "Location: /ok\r\n", "")},
        {"/moved-to-missing", answer("302 Found", "Location: /missing\r\n", "")},
    });
    auto client = makeHttpClient(5s);
    struct Case {
        const char* path;
        long status;
        const char* body;
    };
    const Case cases[] = {
        {"/ok", 200, "manifest"},
        {"/missing", 404, "<h1>gone</h1>"},
        {"/moved", 200, "manifest"},
        {"/moved-to-missing", 404, "<h1>gone</h1>"},
    };
    for (const Case& entry : cases) {
        const HttpResult result = client->get(host.address(entry.path));
        // The message dereferences error only when the assertion fails, which is when it holds a
        // value.
        ASSERT_FALSE(result.error) << entry.path << ": " << *result.error;
        EXPECT_EQ(result.status, entry.status) << entry.path;
        EXPECT_EQ(result.body, entry.body) << entry.path;
    }
}

TEST(UpdateHttpClient, TimeLimitCoversTheBody) {
    // The headers promise 100000 bytes but only the 7 of "partial" follow, so the client cannot
    // take the body for complete.
    LoopbackHost host({{"/stall", std::string("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\npartial")}});
    auto client = makeHttpClient(300ms);
    const auto started = std::chrono::steady_clock::now();
    const HttpResult result = client->get(host.address("/stall"));
    EXPECT_TRUE(result.error);
    EXPECT_TRUE(result.body.empty());
    // The host holds the connection until its destructor, which runs after get returns, so only
    // the client's own limit can end the call. Five seconds leaves a slow machine ample room above
    // 300 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(UpdateHttpClient, RefusedConnectionIsAnError) {
    int port = 0;
    {
        // This host lives just long enough to obtain a port. Once the block ends its socket is
        // closed, and a connection to that port is refused.
        LoopbackHost host(std::map<std::string, std::string>{});
        const std::string address = host.address("/");
        port = std::stoi(address.substr(address.rfind(':') + 1));
    }
    auto client = makeHttpClient(2s);
    EXPECT_TRUE(client->get("http://127.0.0.1:" + std::to_string(port) + "/").error);
    EXPECT_TRUE(client->get("not an address").error);
}

TEST(UpdateDownload, WritesTheBodyOfA200AnswerOnly) {
    LoopbackHost host({
        {"/site.zip", answer("200 OK", "", "archive bytes")},
        {"/moved.zip", answer("302 Found", "Location: /site.zip\r\n", "")},
        {"/gone.zip", answer("404 Not Found", "", "<h1>gone</h1>")},
        {"/error.zip", answer("500 Internal Server Error", "", "oops")},
    });
    testing::TempFolder temp;
    const auto target = temp.path() / "torvane-update.zip";
    auto client = makeHttpClient(5s);

    EXPECT_FALSE(download(*client, host.address("/moved.zip"), target));
    EXPECT_EQ(testing::readFile(target), "archive bytes");
    // The mask can only be read by setting it, so the second call puts the old value back. With a
    // mask of 022 the file is expected to have mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(
        static_cast<mode_t>(std::filesystem::status(target).permissions() & std::filesystem::perms::all),
        0666 & ~mask);

    // A failed download leaves the earlier file as it was; the update deletes it anyway.
    EXPECT_EQ(download(*client, host.address("/gone.zip"), target), "status 404");
    EXPECT_EQ(download(*client, host.address("/error.zip"), target), "status 500");
    EXPECT_EQ(testing::readFile(target), "archive bytes");
    // The answer is a 200, but the folder "missing" does not exist, so the error comes from the
    // writing side.
    EXPECT_TRUE(download(*client, host.address("/site.zip"), temp.path() / "missing" / "file.zip"));
}

} // namespace
} // namespace torvane
