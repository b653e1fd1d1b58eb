/*
 * Makes and drives real Syncthing processes on the loopback interface, and holds the process and
 * polling helpers the other test code builds on. An instance generates its home, then writes its
 * ports, key and options into config.xml; know, useHttps and writeApiKey edit the same file. start
 * launches the program and polls its REST interface until it answers. Each instance leads a
 * process group whose id is pid_, so stop and kill signal the group and wait until all of it is
 * gone.
 */
#include "syncthing_instance.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace zuvo::companion::testing {
namespace {

// Reads errno, so it has to be called straight after the call that failed, before another one can
// change it.
std::system_error systemFailure(const std::string& what) {
    return std::system_error(errno, std::generic_category(), what);
}

// libcurl calls this once for each piece of an answer. Returning less than it was given would make
// libcurl end the transfer with an error.
std::size_t append(char* data, std::size_t size, std::size_t count, void* to) {
    static_cast<std::string*>(to)->append(data, size * count);
    return size * count;
}

pugi::xml_node childOrNew(pugi::xml_node parent, const char* name) {
    pugi::xml_node node = parent.child(name);
    // A pugixml node that was not found converts to false.
    return node ? node : parent.append_child(name);
}

// Changes the element that is there and adds one only where none exists, so setting a value twice
// doesn't leave two elements.
void setText(pugi::xml_node parent, const char* name, const std::string& value) {
    pugi::xml_node node = childOrNew(parent, name);
    node.text().set(value.c_str());
}

}  // namespace

// Returns as soon as the program is started; the caller has to wait for the pid. argv must not be
// empty, and its first word must be a path, because posix_spawn does not search PATH.
pid_t spawnProcess(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment, const std::filesystem::path& out,
                   const std::filesystem::path& err, bool append) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable(*entry);
        const auto name = variable.substr(0, variable.find('='));
        // The tests' own session bus, if any, is no program's but theirs.
        if (name == "DBUS_SESSION_BUS_ADDRESS" || name == "XDG_RUNTIME_DIR") continue;
        variables.push_back(variable);
    }
    // Ours replace the inherited ones of the same name.
    for (const auto& added : environment) {
        // The name is taken with its equals sign, so that HOME= replaces HOME but leaves a
        // variable such as HOMEPAGE alone.
        const auto name = added.substr(0, added.find('=') + 1);
        std::erase_if(variables, [&](const std::string& v) { return v.starts_with(name); });
        variables.push_back(added);
    }
    // These pointers lead into the strings of variables, which must therefore not change until the
    // process is started.
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    // A copy, because posix_spawn wants pointers to characters that are not const.
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    const int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), flags, 0600);
    if (err == out) {
        // Sharing one open file gives both streams one position. Opened twice with O_TRUNC, each
        // would write from its own start, over the other's text.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), flags, 0600);
    }
    // A group of its own, so that whatever it starts (Syncthing runs itself as a child of a
    // monitor) is signalled with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 stands for the child's own pid, which is why a signal to the negative pid reaches
    // the whole group. Without the flag set below, this setting would be ignored.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno, so systemFailure would report
    // the wrong one.
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "posix_spawn " + argv[0]);
    return pid;
}

std::optional<std::filesystem::path> syncthingProgram() {
    for (const char* candidate : {"/usr/bin/syncthing", "/usr/local/bin/syncthing"}) {
        if (::access(candidate, X_OK) == 0) return std::filesystem::path(candidate);
    }
    // The fixtures take this as a reason to skip; the constructor below throws.
    return std::nullopt;
}

int freeLoopbackPort() {
    // Below the kernel's range for outgoing connections (32768 and up), which Syncthing's own
    // connections take ports from: a port chosen there could be taken before it is listened on.
    // Never one handed out before: an instance's two ports, or two instances' made one after the
    // other, are not listened on yet when the next is chosen.
    static std::mutex mutex;
    static std::mt19937 random(std::random_device{}());
    // Shared by all instances in this test process, and guarded by the mutex along with the
    // generator.
    static std::set<int> chosen;
    const std::lock_guard lock(mutex);
    std::uniform_int_distribution<int> ports(20000, 32000);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port = ports(random);
        if (chosen.contains(port)) continue;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw systemFailure("socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        // Binding is enough to see whether the port is taken. The socket never listens or
        // connects, so closing it frees the port at once.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free) {
            chosen.insert(port);
            return port;
        }
    }
    // Reached after 100 tries; a port handed out before and a port in use each cost one.
    throw std::runtime_error("no free port on 127.0.0.1 between 20000 and 32000");
}

// The check runs at least once, even with a limit of zero, and once more after the last pause. The
// limit doesn't interrupt a check, so a slow one can overrun it, and an exception from it reaches
// the caller.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (check()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

SyncthingInstance::SyncthingInstance(std::string name, std::filesystem::path home)
    : name_(std::move(name)), home_(std::move(home)) {
    const auto program = syncthingProgram();
    if (!program) throw std::runtime_error("syncthing is not installed");
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(folders());
    // Writes the first config.xml and the certificate that the device id comes from. It has to end
    // before editSettings can load the file.
    const pid_t pid = spawnProcess({program->native(), "generate", "--home", home_.native(),
                                    "--no-default-folder", "--skip-port-probing"},
                                   {"HOME=" + home_.native()}, home_ / "syncthing.log",
                                   home_ / "syncthing.log", true);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("syncthing generate failed for " + home_.native());
    }
    guiPort_ = freeLoopbackPort();
    listenPort_ = freeLoopbackPort();
    // A key of its own, so that no other test's instance on a port used again answers to it.
    apiKey_ = "test-key-" + name_ + "-" + std::to_string(std::random_device{}()) +
              std::to_string(::getpid());
    editSettings([this](void* opaque) {
        auto& configuration = *static_cast<pugi::xml_node*>(opaque);
        // A fresh configuration has one device, the instance itself, so the first element gives
        // its own id.
        deviceId_ = configuration.child("device").attribute("id").value();
        configuration.child("device").attribute("name").set_value(name_.c_str());
        pugi::xml_node gui = configuration.child("gui");
        setText(gui, "address", "127.0.0.1:" + std::to_string(guiPort_));
        setText(gui, "apikey", apiKey_);
        pugi::xml_node options = configuration.child("options");
        // The default entry must go, or both instances would try to listen on Syncthing's usual
        // port as well.
        while (options.remove_child("listenAddress")) {
        }
        options.prepend_child("listenAddress")
            .text()
            .set(("tcp://127.0.0.1:" + std::to_string(listenPort_)).c_str());
        // With discovery, relays and port mapping off, the instances find each other only at the
        // addresses that know writes.
        for (const char* off :
             {"globalAnnounceEnabled", "localAnnounceEnabled", "relaysEnabled", "natEnabled",
              "startBrowser", "crashReportingEnabled", "restartOnWakeup"}) {
            setText(options, off, "false");
        }
        setText(options, "urAccepted", "-1");
        setText(options, "autoUpgradeIntervalH", "0");
        // A second instead of Syncthing's default minute, as tests stop one side and wait for it
        // to connect again.
        setText(options, "reconnectionIntervalS", "1");
        // Syncthing stops a folder on a disk with less than 1 % free by default, which a
        // build machine's disk may well be: the tests carry a few megabytes at most.
        setText(options, "minHomeDiskFree", "0");
        // These defaults also shape a folder accepted automatically: it is made below this path,
        // where DeskAndPhone::phoneFolder looks for it.
        pugi::xml_node folderDefaults = configuration.child("defaults").child("folder");
        folderDefaults.attribute("path").set_value(folders().c_str());
        setText(folderDefaults, "minDiskFree", "0");
    });
}

SyncthingInstance::~SyncthingInstance() {
    if (running()) kill();
}

// Loads the whole file, lets the callback change it and writes it back. The callback gets a
// pugi::xml_node pointer as void*, valid only during the call because the document is local. If
// the callback throws, nothing is saved. A Syncthing that is already running doesn't notice the
// change.
void SyncthingInstance::editSettings(const std::function<void(void*)>& edit) {
    const auto file = home_ / "config.xml";
    pugi::xml_document document;
    if (!document.load_file(file.c_str())) throw std::runtime_error("can't read " + file.native());
    pugi::xml_node configuration = document.child("configuration");
    edit(&configuration);
    if (!document.save_file(file.c_str())) throw std::runtime_error("can't write " + file.native());
}

// Tells only this side about the other. Syncthing connects two devices once each has the other in
// its configuration, so the call is needed both ways. acceptFolders concerns the folders that the
// other one offers to this one.
void SyncthingInstance::know(const SyncthingInstance& other, bool acceptFolders) {
    editSettings([&](void* opaque) {
        auto& configuration = *static_cast<pugi::xml_node*>(opaque);
        pugi::xml_node device =
            configuration.insert_child_after("device", configuration.child("device"));
        device.append_attribute("id").set_value(other.deviceId_.c_str());
        device.append_attribute("name").set_value(other.name_.c_str());
        device.append_attribute("compression").set_value("metadata");
        device.append_child("address").text().set(
            ("tcp://127.0.0.1:" + std::to_string(other.listenPort_)).c_str());
        device.append_child("autoAcceptFolders").text().set(acceptFolders ? "true" : "false");
    });
}

// Changes the file and neither apiKey_ nor activeKey_, so rest goes on with the key the running
// process took at its start.
void SyncthingInstance::writeApiKey(const std::string& key) {
    editSettings([&](void* opaque) {
        setText(static_cast<pugi::xml_node*>(opaque)->child("gui"), "apikey", key);
    });
}

void SyncthingInstance::useHttps() {
    editSettings([](void* opaque) {
        static_cast<pugi::xml_node*>(opaque)->child("gui").attribute("tls").set_value("true");
    });
}

void SyncthingInstance::start(const std::string& apiKey) {
    // An instance that runs already keeps the key it was started with, even if another is given
    // here.
    if (running()) return;
    // Set before the polling below, because rest sends this key. One given on the command line
    // takes precedence over the one in the file.
    activeKey_ = apiKey.empty() ? apiKey_ : apiKey;
    std::vector<std::string> argv{syncthingProgram()->native(),
                                  "serve",
                                  "--home",
                                  home_.native(),
                                  "--no-browser",
                                  "--no-restart",
                                  "--no-upgrade",
                                  "--no-default-folder"};
    if (!apiKey.empty()) argv.push_back("--gui-apikey=" + apiKey);
    // The empty proxy values matter: spawnProcess drops inherited variables of the same name, so a
    // proxy set for the tests doesn't reach Syncthing.
    pid_ = spawnProcess(argv,
                        // Without its monitor: one process, the one that is signalled.
                        {"STMONITORED=yes", "STNOUPGRADE=1", "STNODEFAULTFOLDER=1", "STNORESTART=1",
                         "HOME=" + home_.native(), "all_proxy=", "http_proxy=", "https_proxy="},
                        home_ / "syncthing.log", home_ / "syncthing.log", true);
    const bool up = eventually(
        [&] {
            try {
                // Until the port is listened on, rest throws, which here only means "not yet".
                rest("GET", "/rest/system/ping");
                return true;
            } catch (const std::exception&) {
                return false;
            }
        },
        std::chrono::seconds(30));
    if (!up) {
        std::string log;
        try {
            std::ifstream in(home_ / "syncthing.log");
            log.assign(std::istreambuf_iterator<char>(in), {});
        } catch (const std::exception&) {
        }
        // At most the last 2000 bytes: a log of 5000 is shown from byte 3000, a shorter one whole.
        // pid_ stays set, so the destructor still ends the process.
        throw std::runtime_error("syncthing " + name_ + " did not start; its log ends:\n" +
                                 log.substr(log.size() > 2000 ? log.size() - 2000 : 0));
    }
}

void SyncthingInstance::stop() {
    // The check also protects the signal below: with pid_ at -1, -pid_ would be 1, the system's
    // first process.
    if (!running()) return;
    ::kill(-pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Its child is no child of ours: it is gone when the group is.
    eventually([&] { return ::kill(-pid_, 0) != 0; }, std::chrono::seconds(20));
    // Reset only now, as the wait above still reads pid_ to ask whether anything is left in the
    // group.
    pid_ = -1;
}

// The same steps as stop, but the process gets no chance to shut down in order, as in a crash.
void SyncthingInstance::kill() {
    if (!running()) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Its child is no child of ours: it is gone when the group is.
    eventually([&] { return ::kill(-pid_, 0) != 0; }, std::chrono::seconds(20));
    pid_ = -1;
}

// Makes one request with a handle of its own and returns the body. Anything but a 2xx answer
// throws, so callers that poll have to catch. target starts with a slash, as it follows the port
// directly.
std::string SyncthingInstance::rest(const std::string& method, const std::string& target,
                                    const std::string& body) const {
    CURL* handle = curl_easy_init();
    if (!handle) throw std::runtime_error("curl_easy_init");
    // Decided anew for each request from the files in the home. The settings are parsed only when
    // a certificate is there and the instance runs.
    const bool https = std::filesystem::exists(home_ / "https-cert.pem") && running() && [&] {
        pugi::xml_document document;
        document.load_file((home_ / "config.xml").c_str());
        return document.child("configuration").child("gui").attribute("tls").as_bool();
    }();
    const std::string url =
        std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(guiPort_) + target;
    std::string answer;
    // libcurl does not copy this list, so it is freed only after the request is done.
    curl_slist* headers = curl_slist_append(nullptr, ("X-API-Key: " + activeKey_).c_str());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    // Syncthing signs its certificate itself, so with curl's default checks an HTTPS request to it
    // would fail.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
    // A body alone would make this a POST; the method set above keeps it a PATCH, for example.
    // libcurl reads body in place, and it outlives the request.
    if (!body.empty()) curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    const CURLcode code = curl_easy_perform(handle);
    // Stays 0 when no answer came, and then the error text of curl goes into the message instead
    // of a status.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    if (code != CURLE_OK || status < 200 || status > 299) {
        throw std::runtime_error(
            name_ + ": " + method + " " + target + " failed: " +
            (code != CURLE_OK ? curl_easy_strerror(code) : std::to_string(status) + " " + answer));
    }
    return answer;
}

void SyncthingInstance::waitConnected(const SyncthingInstance& other,
                                      std::chrono::milliseconds limit) const {
    const bool connected = eventually(
        [&] {
            try {
                const std::string answer = rest("GET", "/rest/system/connections");
                const auto at = answer.find("\"" + other.deviceId_ + "\"");
                if (at == std::string::npos) return false;
                // The first "connected" after the quoted id is taken for that device's own. The 17
                // characters compared include the space after the colon, so the match depends on
                // how Syncthing lays out its JSON.
                const auto connected = answer.find("\"connected\"", at);
                return connected != std::string::npos &&
                       answer.compare(connected, 17, "\"connected\": true") == 0;
            } catch (const std::exception&) {
                // An instance that doesn't answer for the moment counts as not connected, and the
                // polling goes on.
                return false;
            }
        },
        limit);
    if (!connected) throw std::runtime_error(name_ + " did not connect to " + other.name_);
}

}  // namespace zuvo::companion::testing
