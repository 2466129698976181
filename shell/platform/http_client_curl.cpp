#include "http_client.hpp"

#include <curl/curl.h>

#include <mutex>

namespace torvane {
namespace {

constexpr long maximumRedirects = 10;

size_t appendBody(char* data, size_t size, size_t count, void* userData) {
    // No exception may cross back into curl's C code; a short count ends the transfer instead.
    try {
        static_cast<std::string*>(userData)->append(data, size * count);
    } catch (...) {
        return 0;
    }
    return size * count;
}

class CurlHttpClient : public HttpClient {
  public:
    explicit CurlHttpClient(std::chrono::milliseconds timeLimit) : timeLimit_(timeLimit) {}

    HttpResult get(const std::string& address) override {
        HttpResult result;
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl) {
            result.error = "cannot start a transfer";
            return result;
        }
        CURL* handle = curl.get();
        curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, maximumRedirects);
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // Covers connecting, every redirect and the whole body.
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimit_.count()));
        // Signals would cut across the shell's other threads.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &result.body);

        const CURLcode code = curl_easy_perform(handle);
        if (code != CURLE_OK) {
            result.error = curl_easy_strerror(code);
            result.body.clear();
            return result;
        }
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
        return result;
    }

  private:
    std::chrono::milliseconds timeLimit_;
};

} // namespace

std::unique_ptr<HttpClient> makeHttpClient(std::chrono::milliseconds timeLimit) {
    static std::once_flag started;
    std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return std::make_unique<CurlHttpClient>(timeLimit);
}

} // namespace torvane
