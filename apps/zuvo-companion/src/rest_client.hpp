#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "syncthing_config.hpp"
#include "syncthing_error.hpp"

namespace zuvo::companion {

// Requests to Syncthing's REST interface over one kept-alive connection, with libcurl. Every
// request carries the API key as its header and nowhere else; over HTTPS only the certificate
// of the endpoint is trusted. Not thread-safe: one caller at a time.
class RestClient {
  public:
    explicit RestClient(GuiEndpoint endpoint);
    ~RestClient();
    RestClient(const RestClient&) = delete;
    RestClient& operator=(const RestClient&) = delete;

    // The body of the answer to METHOD `target` (a path with its query, "/rest/..."). Throws
    // SyncthingError: unreachable when no answer came, refused for 401 and 403 or a certificate
    // that is not Syncthing's, failed for any other status but 2xx.
    std::string request(std::string_view method, std::string_view target,
                        std::string_view body = {});
    std::string get(std::string_view target) { return request("GET", target); }

    const GuiEndpoint& endpoint() const noexcept { return endpoint_; }

    // Sets up `handle` for a request to `target` as this client would, its headers in
    // `headers` (kept by the caller for as long as the handle runs).
    void prepare(CURL* handle, std::string_view target, curl_slist*& headers) const;
    // The SyncthingError for a transfer that ended with `code` and HTTP `status`; none (an
    // empty pointer) for a success.
    static std::unique_ptr<SyncthingError> failure(CURLcode code, long status,
                                                   std::string_view method, std::string_view target,
                                                   std::string_view body);

  private:
    GuiEndpoint endpoint_;
    CURL* handle_;
};

// `text` escaped for a URL's query.
std::string queryEscaped(std::string_view text);

}  // namespace zuvo::companion
