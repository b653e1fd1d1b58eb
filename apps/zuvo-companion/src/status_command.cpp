/*
 * Prints one line per device by merging, by device id, the store's device list, Syncthing's state,
 * the jobs in the store and the delivery journal. The order matters: devices are collected first,
 * then jobs are counted against them (which may add devices), and only then are delivery times and
 * bytes to go filled in. When Syncthing can't be reached, the report goes on with what is on disk.
 * The result is either one JSON object per line or a table.
 */
#include "status_command.hpp"

#include <nlohmann/json.hpp>

#include <map>

#include "device_roster.hpp"
#include "journal.hpp"
#include "log.hpp"
#include "printable.hpp"
#include "rest_client.hpp"
#include "syncthing_api.hpp"
#include "syncthing_config.hpp"
#include "table.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/handoff/timestamp.hpp"

namespace zuvo::companion {
namespace {

struct DeviceStatus {
    std::string id;
    std::string name;
    bool known = false;   // Syncthing knows it
    bool paired = false;  // and it is Zuvo's
    bool connected = false;
    std::size_t waiting = 0;   // jobs in the store that no file of is in its folder yet
    std::size_t inFlight = 0;  // jobs whose files are in its folder, not confirmed yet
    // Empty means not asked or not answered, which is different from zero.
    std::optional<std::int64_t> bytesToGo;
    std::optional<Timestamp> lastDelivery;
};

}  // namespace

int printStatus(const Settings& settings, bool json, std::ostream& out, std::ostream& err) {
    const HandoffStore store(settings.store);
    Journal journal = [&] {
        // A journal that can't be read doesn't stop the report: another path in the state
        // directory is read instead. An exception from that second read does leave printStatus.
        try {
            return Journal::read(journalPath(settings.state, settings.store));
        } catch (const std::exception&) {
            return Journal::read(settings.state / "none");
        }
    }();
    std::optional<SyncthingState> state;
    std::unique_ptr<RestClient> client;
    // The client can exist while `state` stays empty, when the settings are readable but a request
    // fails, so the later steps test `state`. The message goes to `err`, which keeps JSON lines on
    // `out` parseable.
    try {
        client = std::make_unique<RestClient>(readGuiEndpoint(settings.syncthingHome));
        SyncthingApi api(*client);
        state = api.state();
    } catch (const std::exception& e) {
        err << "zuvo-companion: " << cli::printable(e.what())
            << "; devices shown as not connected\n";
    }

    std::map<std::string, DeviceStatus> devices;
    std::vector<std::string> order;
    // Finds or adds a device and notes its id on first sight, so the output keeps the order of
    // discovery although the map sorts by id. The reference stays valid while others are added,
    // because std::map doesn't move its elements.
    auto entry = [&](const std::string& id) -> DeviceStatus& {
        auto [at, added] = devices.try_emplace(id);
        if (added) {
            at->second.id = id;
            order.push_back(id);
        }
        return at->second;
    };
    const auto listed = store.readDevices();
    if (state) {
        for (const auto& r : roster(*state, listed)) {
            if (!r.paired) continue;
            DeviceStatus& d = entry(r.id);
            d.name = r.name;
            d.known = d.paired = true;
            d.connected = r.connected;
        }
    } else {
        // Without Syncthing's answer the listed devices count as known and paired, so they show as
        // "not-connected" and not as "unknown-to-Syncthing".
        for (const auto& l : listed) {
            DeviceStatus& d = entry(l.id);
            d.name = l.name;
            d.known = d.paired = true;
        }
    }
    for (const auto& inboxEntry : store.inspect()) {
        if (!inboxEntry.job) continue;
        if (inboxEntry.state != InboxEntry::State::pending &&
            inboxEntry.state != InboxEntry::State::taken) {
            continue;
        }
        DeviceStatus& d = entry(inboxEntry.job->deviceId);
        // A job may be for a device that is not paired. If Syncthing knows it, it gets its name
        // and shows as "not-paired".
        if (state && !d.paired) {
            if (const auto* known = state->device(d.id)) {
                d.known = true;
                d.name = known->name;
            }
        }
        const auto inJournal = journal.jobs().find(inboxEntry.name);
        // A job is in flight only when the journal has it and each of its files has an identity:
        // with two files out of three it still counts as waiting. A journal entry without files
        // counts as in flight, since all_of holds for an empty range.
        const bool placed =
            inJournal != journal.jobs().end() &&
            std::all_of(inJournal->second.files.begin(), inJournal->second.files.end(),
                        [](const auto& f) { return f.identity.has_value(); });
        ++(placed ? d.inFlight : d.waiting);
    }
    for (const auto& [id, at] : journal.lastDeliveries()) {
        // Without the check, operator[] would add an entry for a device that is only in the
        // journal.
        if (devices.contains(id)) devices[id].lastDelivery = at;
    }
    if (state && client) {
        for (auto& [id, d] : devices) {
            if (!d.paired || d.inFlight == 0) continue;
            // A failed request leaves just this device without a figure; the others are still
            // asked.
            try {
                const auto answer = nlohmann::json::parse(client->get(
                    "/rest/db/completion?folder=" + queryEscaped(zuvoFolderId(state->myId, id)) +
                    "&device=" + queryEscaped(id)));
                d.bytesToGo = answer.value("needBytes", std::int64_t(0));
            } catch (const std::exception&) {
            }
        }
    }

    if (json) {
        for (const auto& id : order) {
            const DeviceStatus& d = devices[id];
            nlohmann::json line = {{"id", d.id},
                                   {"name", d.name},
                                   {"paired", d.paired},
                                   {"known", d.known},
                                   {"connected", d.connected},
                                   {"waiting", d.waiting},
                                   {"inFlight", d.inFlight}};
            if (d.bytesToGo) line["bytesToGo"] = *d.bytesToGo;
            if (d.lastDelivery) line["lastDelivery"] = formatTimestamp(*d.lastDelivery);
            // With `replace`, invalid UTF-8 in a name comes out as U+FFFD, where dump's default
            // would throw and cut the report short.
            out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        }
        return 0;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& id : order) {
        const DeviceStatus& d = devices[id];
        std::vector<std::string> row{column(d.name.empty() ? d.id : d.name)};
        // `known` is tested first because an unknown device is also unpaired and would otherwise
        // read "not-paired".
        row.push_back(!d.known      ? "unknown-to-Syncthing"
                      : !d.paired   ? "not-paired"
                      : d.connected ? "connected"
                                    : "not-connected");
        row.push_back(std::to_string(d.waiting) + " waiting");
        std::string flight = std::to_string(d.inFlight) + " in flight";
        if (d.bytesToGo && d.inFlight > 0)
            flight += " (" + std::to_string(*d.bytesToGo) + " bytes to go)";
        row.push_back(flight);
        row.push_back(d.lastDelivery ? "last delivery " + formatTimestamp(*d.lastDelivery)
                                     : "no delivery yet");
        rows.push_back(std::move(row));
    }
    printTable(rows, out);
    return 0;
}

}  // namespace zuvo::companion
