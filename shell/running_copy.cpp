/*
 * Sends a fresh challenge over HTTP to a local port and compares the reply with the proof computed
 * from the key. The work is a chain of Asio callbacks: connect, write, then readMore again and
 * again until the stream ends, an error occurs or the reply grows too long. They run on the
 * calling thread inside run_for, and share the local buffer, reply text and finished flag.
 */
#include <utility> // before any Asio header: GCC 12 in C++20 mode needs it there

#include "running_copy.hpp"

#include <array>
#include <functional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "copy_key.hpp"

namespace torvane {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Ends the reading when a listener keeps sending. The size is checked after each chunk of up to
// 1024 bytes, so the text can reach 5120.
constexpr std::size_t answerLimit = 4096;

// The body of a 200 answer, or empty.
std::string proofIn(std::string_view answer) {
    if (!answer.starts_with("HTTP/1.1 200 ") && !answer.starts_with("HTTP/1.0 200 ")) return {};
    std::size_t end = answer.find("\r\n\r\n");
    if (end == std::string_view::npos) return {};
    return std::string(answer.substr(end + 4));
}

} // namespace

bool isOwnCopyAt(std::uint16_t port, std::string_view key, std::chrono::milliseconds limit) {
    const std::string challenge = freshChallenge();
    if (challenge.empty() || key.empty()) return false;
    asio::io_context context;
    tcp::socket socket(context);
    // "Connection: close" is needed because the read loop takes the end of the stream as the end
    // of the reply; a connection left open would run into the time limit and give false.
    const std::string request = "GET " + std::string(copyProofPath) + "?c=" + challenge +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    std::string answer;
    std::array<char, 1024> chunk;
    bool finished = false;
    std::function<void()> readMore = [&] {
        socket.async_read_some(asio::buffer(chunk), [&](error_code error, std::size_t count) {
            answer.append(chunk.data(), count);
            if (error || answer.size() > answerLimit) {
                // End of stream completes the reply, while another error, such as a reset, leaves
                // it unfinished. An overlong reply sets the flag too and is turned down by its
                // size after the run.
                finished = !error || error == asio::error::eof;
                context.stop();
                return;
            }
            readMore();
        });
    };
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    socket.async_connect(endpoint, [&](error_code error) {
        if (error) {
            context.stop();
            return;
        }
        asio::async_write(socket, asio::buffer(request), [&](error_code error, std::size_t) {
            if (error) {
                context.stop();
                return;
            }
            readMore();
        });
    });
    context.run_for(limit);
    error_code ignored;
    socket.close(ignored);
    if (!finished || answer.size() > answerLimit) return false;
    return sameProof(proofIn(answer), copyProof(key, port, challenge));
}

} // namespace torvane
