/*
 * Implements the HTTP client on WinHTTP's blocking calls. One session is opened with the client
 * and reused, while each request opens its own connection and request handles and closes them on
 * return. A deadline made at the start of a request is applied again before the steps that may
 * wait, and checked between them. Any failure comes back as a result with its error set and no
 * partial body.
 */
#include "http_client.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>

#include "windows_text.hpp"

namespace torvane {
namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of one WinHTTP handle, which may be null. Copying is deleted because two owners would
// close the same handle twice.
class InternetHandle {
  public:
    explicit InternetHandle(HINTERNET handle = nullptr) : handle(handle) {}
    ~InternetHandle() {
        if (handle) WinHttpCloseHandle(handle);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET get() const { return handle; }
    explicit operator bool() const { return handle != nullptr; }

  private:
    HINTERNET handle;
};

struct Address {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring pathAndQuery;
    bool secure = false;
};

std::optional<Address> crackAddress(const std::wstring& address) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks for a pointer into the address itself. Those pieces
    // are not null-terminated, hence the copies by length below.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(address.c_str(), static_cast<DWORD>(address.size()), 0, &parts)) return std::nullopt;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
    Address cracked;
    cracked.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    cracked.port = parts.nPort;
    cracked.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    cracked.pathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (cracked.pathAndQuery.empty()) cracked.pathAndQuery = L"/";
    cracked.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (cracked.host.empty()) return std::nullopt;
    return cracked;
}

// WinHTTP limits each step, not the whole request; so every step gets what is left of the one limit,
// and the body is cut off once the limit has passed, however slowly it trickles in.
class Deadline {
  public:
    explicit Deadline(std::chrono::milliseconds limit) : end(Clock::now() + limit) {}
    bool passed() const { return Clock::now() >= end; }
    int remainingMilliseconds() const {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        // Never below 1, because WinHTTP reads a timeout of 0 as no limit at all. With a 5000 ms
        // limit and 1800 ms gone, this gives 3200.
        return static_cast<int>(std::clamp<long long>(left, 1, 0x7fffffff));
    }
    void applyTo(HINTERNET handle) const {
        const int left = remainingMilliseconds();
        // The four values are for name resolution, connecting, sending and receiving; each may use
        // all the time that is left.
        WinHttpSetTimeouts(handle, left, left, left, left);
    }

  private:
    Clock::time_point end;
};

// Called within the return statement, so the system's error number is read before the caller's
// handles close.
HttpResult failure(const char* what) {
    HttpResult result;
    result.error = std::string(what) + " (" + std::to_string(GetLastError()) + ")";
    return result;
}

class WinHttpClient final : public HttpClient {
  public:
    explicit WinHttpClient(std::chrono::milliseconds timeLimit) : timeLimit(timeLimit) {
        // The system's proxy settings, found automatically; older systems without that mode use the
        // configured default.
        session =
            std::make_unique<InternetHandle>(WinHttpOpen(L"torvane", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        // If this attempt fails as well, the null session stays and every later request reports
        // it; opening is not tried again.
        if (!*session)
            session = std::make_unique<InternetHandle>(
                WinHttpOpen(L"torvane", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0));
    }

    HttpResult get(const std::string& address) override {
        // Started per request, so a second request on the same client gets the full limit again.
        const Deadline deadline(timeLimit);
        if (!*session) return failure("cannot open a session");
        auto cracked = crackAddress(platform::wideText(address));
        if (!cracked) return failure("not an http or https address");

        deadline.applyTo(session->get());
        // Declared before the request handle, so that the request is closed first and its parent
        // connection after it.
        InternetHandle connection(WinHttpConnect(session->get(), cracked->host.c_str(), cracked->port, 0));
        if (!connection) return failure("cannot connect");
        // Certificates are checked against the system's store; redirects are followed by WinHTTP itself.
        InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", cracked->pathAndQuery.c_str(),
                                                  nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                  cracked->secure ? WINHTTP_FLAG_SECURE : 0));
        if (!request) return failure("cannot open the request");
        deadline.applyTo(request.get());
        if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                0, 0))
            return failure("cannot send the request");
        if (deadline.passed()) return failure("time limit passed");
        deadline.applyTo(request.get());
        if (!WinHttpReceiveResponse(request.get(), nullptr)) return failure("no answer");

        HttpResult result;
        DWORD status = 0;
        DWORD statusSize = sizeof status;
        if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX))
            return failure("no status");
        // An HTTP error status is not a failure here: a 404 returns with its status and body and
        // no error, so callers must check both fields.
        result.status = static_cast<long>(status);

        char buffer[65536];
        while (true) {
            if (deadline.passed()) return failure("time limit passed");
            // Renewed for each read, since a timeout set once would start afresh with every block
            // of the body.
            deadline.applyTo(request.get());
            DWORD received = 0;
            if (!WinHttpReadData(request.get(), buffer, sizeof buffer, &received))
                return failure("body cut short");
            // A successful read of zero bytes marks the end of the body.
            if (received == 0) break;
            result.body.append(buffer, received);
        }
        // The last read may itself have run past the limit, so even a complete body is refused if
        // it came late.
        if (deadline.passed()) return failure("time limit passed");
        return result;
    }

  private:
    std::chrono::milliseconds timeLimit;
    std::unique_ptr<InternetHandle> session;
};

} // namespace

std::unique_ptr<HttpClient> makeHttpClient(std::chrono::milliseconds timeLimit) {
    return std::make_unique<WinHttpClient>(timeLimit);
}

} // namespace torvane
