/*
 * Carries out the device commands against Syncthing's interface and the store, and turns failures
 * into one printed line and exit status 1. Listing, pairing and unpairing run inside
 * withSyncthing, which makes the client for the length of one command. Setting a favourite
 * connects by itself, because it goes on with an empty roster when Syncthing can't be asked.
 * Results go to `out` and reasons for failure to `err`, so that output can be piped.
 */
#include "device_commands.hpp"

#include <nlohmann/json.hpp>

#include "device_roster.hpp"
#include "pairing.hpp"
#include "printable.hpp"
#include "rest_client.hpp"
#include "syncthing_api.hpp"
#include "syncthing_config.hpp"
#include "syncthing_error.hpp"
#include "table.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo::companion {
namespace {

PairingPlaces placesOf(const Settings& settings) {
    return {settings.folders, settings.deviceListLock(), settings.computerName};
}

// Runs `body` with Syncthing's interface; a failure is said once, as the exit status 1.
template <typename Body>
int withSyncthing(const Settings& settings, std::ostream& err, Body body) {
    // Reading the endpoint is inside the try as well, so unusable Syncthing settings are reported
    // just like a failed request. `client` and `api` end with this block, so `body` must not keep
    // references to them.
    try {
        RestClient client(readGuiEndpoint(settings.syncthingHome));
        SyncthingApi api(client);
        return body(api);
    } catch (const std::exception& e) {
        err << "zuvo-companion: " << cli::printable(e.what()) << '\n';
        return 1;
    }
}

}  // namespace

int listDevices(const Settings& settings, bool json, std::ostream& out, std::ostream& err) {
    return withSyncthing(settings, err, [&](SyncthingApi& api) {
        const HandoffStore store(settings.store);
        // Connection and pairing come from Syncthing's state, the favourite flags from the store's
        // list; roster joins the two by device id.
        const auto entries = roster(api.state(), store.readDevices());
        if (json) {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& entry : entries) {
                list.push_back({{"id", entry.id},
                                {"name", entry.name},
                                {"connected", entry.connected},
                                {"paired", entry.paired},
                                {"favorite", entry.favorite}});
            }
            // The -1 keeps the array on one line. With `replace`, a name that isn't valid UTF-8 is
            // written with U+FFFD; the default handler would throw, and one such name would fail
            // the whole listing.
            out << list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
            return 0;
        }
        std::vector<std::vector<std::string>> rows;
        for (const auto& entry : entries) {
            std::vector<std::string> row{entry.id, column(entry.name),
                                         entry.connected ? "connected" : "not-connected",
                                         entry.paired ? "paired" : "not-paired"};
            // Only favourites get a fifth cell, so rows differ in length: four cells for other
            // devices.
            if (entry.favorite) row.push_back("favourite");
            rows.push_back(std::move(row));
        }
        printTable(rows, out);
        return 0;
    });
}

int pairDevice(const Settings& settings, const std::string& device, bool favorite,
               std::ostream& out, std::ostream& err) {
    return withSyncthing(settings, err, [&](SyncthingApi& api) {
        const RosterEntry entry =
            pair(api, HandoffStore(settings.store), placesOf(settings), device, favorite);
        // The path is all that goes to `out`; an entry without a folder gives an empty line.
        out << cli::printable(entry.folder ? entry.folder->path : std::string()) << '\n';
        return 0;
    });
}

int unpairDevice(const Settings& settings, const std::string& device, std::ostream& err) {
    return withSyncthing(settings, err, [&](SyncthingApi& api) {
        unpair(api, HandoffStore(settings.store), placesOf(settings), device);
        return 0;
    });
}

int favoriteDevice(const Settings& settings, const std::string& device, bool favorite,
                   std::ostream& err) {
    std::vector<RosterEntry> entries;
    const HandoffStore store(settings.store);
    // Syncthing is asked only to tell a device by its name or id; the flag is the store's.
    try {
        RestClient client(readGuiEndpoint(settings.syncthingHome));
        SyncthingApi api(client);
        // Assigned only once the whole roster is made, so a SyncthingError on the way leaves
        // `entries` empty rather than half filled.
        entries = roster(api.state(), store.readDevices());
    } catch (const SyncthingError&) {
    }
    try {
        // This has a try of its own: not reaching Syncthing is tolerated above, but failing to set
        // the flag is reported and gives status 1.
        setFavorite(store, placesOf(settings), entries, device, favorite);
        return 0;
    } catch (const std::exception& e) {
        err << "zuvo-companion: " << cli::printable(e.what()) << '\n';
        return 1;
    }
}

}  // namespace zuvo::companion
