#include "http_client.hpp"

// Only the types and names: libcurl itself is opened at run time, see CurlLibrary.
#include <curl/curl.h>
#include <dlfcn.h>
#include <malloc.h>

namespace torvane {
namespace {

constexpr long maximumRedirects = 10;
constexpr const char* curlLibraryName = "libcurl.so.4";

// libcurl and the thirty-odd libraries it pulls in, mapped only while a client lives. The update check
// runs once, seconds after start, so neither start-up nor the idle shell carries them.
class CurlLibrary {
  public:
    struct Opened {
        std::unique_ptr<CurlLibrary> library;
        std::string error;
    };

    static Opened open() {
        void* handle = ::dlopen(curlLibraryName, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return {nullptr, describeLoadFailure()};
        std::unique_ptr<CurlLibrary> library(new CurlLibrary(handle));
        if (!library->resolveAll()) return {nullptr, "libcurl lacks a function it should have"};
        // Each client starts and ends curl once; curl counts these, and Debian's build does so thread-safely.
        if (library->globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return {nullptr, "cannot start libcurl"};
        library->started_ = true;
        return {std::move(library), {}};
    }

    ~CurlLibrary() {
        if (started_) globalCleanup();
        ::dlclose(handle_);
        // The certificate store and TLS state are freed by now, but the allocator keeps their pages.
        ::malloc_trim(0);
    }
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;

    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_global_cleanup) globalCleanup = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_perform) easyPerform = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_easy_strerror) easyStrerror = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;

  private:
    explicit CurlLibrary(void* handle) : handle_(handle) {}

    static std::string describeLoadFailure() {
        const char* detail = ::dlerror();
        return std::string("cannot load ") + curlLibraryName + (detail ? std::string(": ") + detail : "");
    }

    template <typename Function> bool resolve(const char* name, Function& target) {
        target = reinterpret_cast<Function>(::dlsym(handle_, name));
        return target != nullptr;
    }

    bool resolveAll() {
        return resolve("curl_global_init", globalInit) && resolve("curl_global_cleanup", globalCleanup) &&
               resolve("curl_easy_init", easyInit) && resolve("curl_easy_setopt", easySetopt) &&
               resolve("curl_easy_perform", easyPerform) && resolve("curl_easy_getinfo", easyGetinfo) &&
               resolve("curl_easy_strerror", easyStrerror) && resolve("curl_easy_cleanup", easyCleanup);
    }

    void* handle_;
    bool started_ = false;
};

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
        // Opened by the first request and kept for the client's later ones (the manifest, then the
        // archive); a failed open is tried again by the next request.
        if (!curl_) {
            CurlLibrary::Opened opened = CurlLibrary::open();
            if (!opened.library) {
                result.error = std::move(opened.error);
                return result;
            }
            curl_ = std::move(opened.library);
        }
        const CurlLibrary& curl = *curl_;
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> transfer(curl.easyInit(), curl.easyCleanup);
        if (!transfer) {
            result.error = "cannot start a transfer";
            return result;
        }
        CURL* handle = transfer.get();
        curl.easySetopt(handle, CURLOPT_URL, address.c_str());
        curl.easySetopt(handle, CURLOPT_HTTPGET, 1L);
        curl.easySetopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl.easySetopt(handle, CURLOPT_MAXREDIRS, maximumRedirects);
        curl.easySetopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl.easySetopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // Covers connecting, every redirect and the whole body.
        curl.easySetopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimit_.count()));
        // Signals would cut across the shell's other threads.
        curl.easySetopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl.easySetopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
        curl.easySetopt(handle, CURLOPT_WRITEDATA, &result.body);

        const CURLcode code = curl.easyPerform(handle);
        if (code != CURLE_OK) {
            result.error = curl.easyStrerror(code);
            result.body.clear();
            return result;
        }
        curl.easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
        return result;
    }

  private:
    std::chrono::milliseconds timeLimit_;
    std::unique_ptr<CurlLibrary> curl_;
};

} // namespace

std::unique_ptr<HttpClient> makeHttpClient(std::chrono::milliseconds timeLimit) {
    return std::make_unique<CurlHttpClient>(timeLimit);
}

} // namespace torvane
