/*
 * Sends requests to Syncthing with one libcurl handle and turns what goes wrong into a
 * SyncthingError. A request resets the handle, has prepare set the address, key and trust, adds
 * the method, body and time limit, runs the transfer and gives its outcome to failure, which
 * decides between returning the answer and throwing. prepare and failure don't touch the client's
 * own handle, so a transfer on another handle can be set up and judged the same way.
 */
#include "rest_client.hpp"

#include <mutex>
#include <new>

#include "syncthing_error.hpp"

namespace zuvo::companion {
namespace {

// Runs once in the process however many clients are made, even when several threads make them at
// the same time.
void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl hands over the body in pieces, so each is added to the last. Returning any number but
// the bytes received would make it abort the transfer.
std::size_t append(char* data, std::size_t size, std::size_t count, void* to) {
    static_cast<std::string*>(to)->append(data, size * count);
    return size * count;
}

}  // namespace

RestClient::RestClient(GuiEndpoint endpoint) : endpoint_(std::move(endpoint)) {
    initialiseCurl();
    handle_ = curl_easy_init();
    if (!handle_) throw std::bad_alloc();
}

RestClient::~RestClient() {
    curl_easy_cleanup(handle_);
}

// libcurl copies the URL, so the local string may go when this returns. It doesn't copy the header
// list: the caller frees that, after the transfer.
void RestClient::prepare(CURL* handle, std::string_view target, curl_slist*& headers) const {
    const std::string url = endpoint_.baseUrl + std::string(target);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // The key is a header set by hand, which libcurl would send on to a redirect's target too.
    // Unfollowed, a 302 falls outside 200 to 299 and ends as a failure.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // The star matches every host, so a proxy named in the environment is not used.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
    if (endpoint_.certificate) {
        // Syncthing's certificate is its own, self-signed and named "syncthing", not for the
        // address: it is the only one trusted, and the name is not asked for.
        curl_easy_setopt(handle, CURLOPT_CAINFO, endpoint_.certificate->c_str());
        // Unsets libcurl's default certificate directory, whose authorities could otherwise be
        // accepted beside the file.
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    headers = curl_slist_append(headers, ("X-API-Key: " + endpoint_.apiKey).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    if (!headers) throw std::bad_alloc();
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
}

// The transfer's own result is judged before the status, which is 0 when no answer came.
std::unique_ptr<SyncthingError> RestClient::failure(CURLcode code, long status,
                                                    std::string_view method,
                                                    std::string_view target,
                                                    std::string_view body) {
    using Kind = SyncthingError::Kind;
    // The query is left out of messages: "/rest/a?b=c" is named as "/rest/a".
    const std::string what =
        std::string(method) + " " + std::string(target.substr(0, target.find('?')));
    if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
        code == CURLE_SSL_CERTPROBLEM) {
        return std::make_unique<SyncthingError>(
            Kind::refused,
            std::string("Syncthing's certificate doesn't match the one in its home: ") +
                curl_easy_strerror(code));
    }
    if (code != CURLE_OK) {
        return std::make_unique<SyncthingError>(
            Kind::unreachable,
            std::string("Syncthing isn't answering: ") + curl_easy_strerror(code));
    }
    if (status == 401 || status == 403) {
        return std::make_unique<SyncthingError>(
            Kind::refused, "Syncthing refused the API key from its settings", status);
    }
    if (status < 200 || status > 299) {
        std::string reason(body.substr(0, 200));
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
            reason.pop_back();
        return std::make_unique<SyncthingError>(Kind::failed,
                                                "Syncthing refused " + what + " (" +
                                                    std::to_string(status) + ")" +
                                                    (reason.empty() ? "" : ": " + reason),
                                                status);
    }
    return nullptr;
}

std::string RestClient::request(std::string_view method, std::string_view target,
                                std::string_view body) {
    // Drops the options of the previous request, such as its body, but keeps the open connection
    // for reuse.
    curl_easy_reset(handle_);
    curl_slist* headers = nullptr;
    std::string answer;
    prepare(handle_, target, headers);
    const std::string verb(method);
    curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, verb.c_str());
    if (method != "GET" && method != "DELETE") {
        // The body is not copied, so it must stay alive until the transfer ends. Its size is given
        // because a string_view need not end in a zero byte.
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &answer);
    const CURLcode code = curl_easy_perform(handle_);
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    if (auto error = failure(code, status, method, target, answer)) throw *error;
    return answer;
}

std::string queryEscaped(std::string_view text) {
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (!escaped) throw std::bad_alloc();
    std::string result(escaped);
    // The text was allocated by libcurl and has to be freed by it, once copied.
    curl_free(escaped);
    return result;
}

}  // namespace zuvo::companion
