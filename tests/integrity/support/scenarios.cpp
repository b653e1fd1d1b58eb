#include "scenarios.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "zuvo/handoff/records.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/testing/files.hpp"

namespace zuvo::integrity {
namespace {

using zuvo::testing::setModified;
using zuvo::testing::writeFile;

// Contents long enough to need more than one write, and unlike each other.
std::string contentNamed(const std::string& name, std::size_t size) {
    std::string content;
    while (content.size() < size) content += name + " " + std::to_string(content.size()) + "\n";
    return content;
}

const std::string photo = contentNamed("photo.jpg", 70000);
const std::string notes = contentNamed("notes.txt", 300);
const std::string report = contentNamed("report.pdf", 5000);

Expectations expectations() {
    Expectations e;
    e.files = {{"photo.jpg", photo}, {"notes.txt", notes}, {"report.pdf", report}};
    e.texts = {"a note", "an earlier note", "call me"};
    return e;
}

fs::path source(const fs::path& world, const std::string& name) {
    const fs::path path = world / "src" / name;
    writeFile(path, expectations().files.at(name));
    return path;
}

Prepared base(const fs::path& world) {
    Prepared s;
    s.world = world;
    s.store = world / "store";
    return s;
}

std::set<std::string> ids(const std::vector<TakenJob>& taken) {
    std::set<std::string> result;
    for (const auto& t : taken) result.insert(t.job.id);
    return result;
}

const std::vector<HandoffDevice> oldDevices = {{"pixel-8", "Pixel 8", true, true}};
const std::vector<HandoffDevice> newDevices = {{"pixel-8", "Pixel 8", false, true},
                                               {"ipad", "iPad", true, false}};

// A store with old entries (a taken job, a pending one, and the directory `leftOver` of the
// inbox holding a file, as a crashed writer or removal leaves it) and fresh ones (a taken text, a
// pending one).
struct AgedInbox {
    Prepared s;
    std::string oldTaken, oldPending, fresh;
};

AgedInbox agedInbox(const fs::path& world, const std::string& leftOver) {
    AgedInbox aged{base(world), {}, {}, {}};
    Prepared& s = aged.s;
    HandoffStore store(s.store);
    aged.oldTaken =
        store.submit({source(world, "photo.jpg"), source(world, "notes.txt")}, "pixel-8").id;
    store.submit(std::string("call me"), "ipad");
    s.delivered = ids(store.takePending());
    aged.oldPending = store.submit({source(world, "report.pdf")}, "ipad").id;
    aged.fresh = store.submit(std::string("a note"), "pixel-8").id;
    const fs::path inbox = s.store / "inbox";
    const fs::path left = inbox / leftOver;
    writeFile(left / "0" / "notes.txt", expectations().files.at("notes.txt"));
    // Private, as the store's writer makes it.
    fs::permissions(left, fs::perms::owner_all);
    fs::permissions(left / "0", fs::perms::owner_all);
    fs::permissions(left / "0" / "notes.txt", fs::perms::owner_read | fs::perms::owner_write);
    const auto old = std::chrono::system_clock::now() - std::chrono::hours(48);
    for (const auto& entry : {inbox / aged.oldTaken, inbox / aged.oldPending, left}) {
        setModified(entry, old);
    }
    return aged;
}

std::vector<Scenario> makeScenarios() {
    std::vector<Scenario> list;
    // A store that does not exist yet: the send creates the root and the inbox.
    list.push_back({"send_files", expectations(), [](const fs::path& world) {
                        Prepared s = base(world);
                        s.words = {"send", "--to", "pixel-8", source(world, "photo.jpg").native(),
                                   source(world, "notes.txt").native()};
                        return s;
                    }});
    // One send to three devices: the files are copied into the first job and linked into the
    // other two.
    list.push_back({"send_three_devices", expectations(), [](const fs::path& world) {
                        Prepared s = base(world);
                        s.words = {"send",
                                   "--to",
                                   "pixel-8",
                                   "--to",
                                   "ipad",
                                   "--to",
                                   "laptop",
                                   source(world, "photo.jpg").native(),
                                   source(world, "notes.txt").native()};
                        return s;
                    }});
    list.push_back({"send_text", expectations(), [](const fs::path& world) {
                        Prepared s = base(world);
                        HandoffStore store(s.store);
                        const auto earlier = store.submit(std::string("an earlier note"), "ipad");
                        s.mustStay = s.before = {earlier.id};
                        s.words = {"send", "--to", "pixel-8", "--text", "a note"};
                        return s;
                    }});
    list.push_back({"devices_set", expectations(), [](const fs::path& world) {
                        Prepared s = base(world);
                        HandoffStore(s.store).writeDevices(oldDevices);
                        s.devices = true;
                        s.devicesBefore = encodeDevices(oldDevices);
                        s.devicesAfter = encodeDevices(newDevices);
                        writeFile(world / "src" / "devices.json", s.devicesAfter);
                        s.words = {"devices", "set", (world / "src" / "devices.json").native()};
                        return s;
                    }});
    // Two pending file jobs, a pending text and one job taken already.
    list.push_back(
        {"take", expectations(), [](const fs::path& world) {
             Prepared s = base(world);
             HandoffStore store(s.store);
             store.submit(std::string("call me"), "pixel-8");
             s.delivered = ids(store.takePending());
             store.submit({source(world, "photo.jpg"), source(world, "notes.txt")}, "pixel-8");
             store.submit({source(world, "report.pdf")}, "ipad");
             store.submit(std::string("a note"), "ipad");
             s.words = {"take"};
             return s;
         }});
    // More pending jobs than the first batch of a take holds, and a taken one among them: the
    // take claims, flushes and writes batch after batch.
    list.push_back(
        {"take_batches", expectations(), [](const fs::path& world) {
             Prepared s = base(world);
             HandoffStore store(s.store);
             store.submit(std::string("call me"), "pixel-8");
             s.delivered = ids(store.takePending());
             store.submit({source(world, "photo.jpg"), source(world, "notes.txt")}, "pixel-8");
             for (int i = 0; i < 9; ++i) store.submit(std::string("a note"), "ipad");
             s.words = {"take"};
             return s;
         }});
    // A take that names its consumer, over several batches, beside a job that consumer was handed
    // before and one of another consumer's: every claim it makes names it from the moment the
    // claim exists.
    list.push_back(
        {"take_consumer", expectations(), [](const fs::path& world) {
             Prepared s = base(world);
             s.consumer = "companion";
             HandoffStore store(s.store);
             store.submit(std::string("call me"), "pixel-8");
             s.delivered = ids(store.takePending(1, s.consumer));
             store.submit(std::string("an earlier note"), "pixel-8");
             const auto others = ids(store.takePending(1, "other"));
             s.delivered.insert(others.begin(), others.end());
             store.submit({source(world, "photo.jpg"), source(world, "notes.txt")}, "pixel-8");
             for (int i = 0; i < 9; ++i) store.submit(std::string("a note"), "ipad");
             s.words = {"take", "--consumer", s.consumer};
             return s;
         }});
    // A restarted consumer's claims printed again, beside a pending job and another's claim.
    list.push_back({"claimed", expectations(), [](const fs::path& world) {
                        Prepared s = base(world);
                        s.consumer = "companion";
                        HandoffStore store(s.store);
                        store.submit({source(world, "photo.jpg")}, "pixel-8");
                        store.submit(std::string("call me"), "pixel-8");
                        s.delivered = ids(store.takePending(2, s.consumer));
                        store.submit(std::string("a note"), "ipad");
                        const auto others = ids(store.takePending(1, "other"));
                        s.delivered.insert(others.begin(), others.end());
                        s.before = s.delivered;
                        s.mustStay = {store.submit(std::string("an earlier note"), "ipad").id};
                        s.words = {"claimed", "--consumer", s.consumer};
                        return s;
                    }});
    // All of one consumer's claims given back, another consumer's left.
    list.push_back(
        {"release_consumer", expectations(), [](const fs::path& world) {
             Prepared s = base(world);
             s.consumer = "companion";
             HandoffStore store(s.store);
             store.submit({source(world, "photo.jpg"), source(world, "notes.txt")}, "pixel-8");
             store.submit(std::string("call me"), "pixel-8");
             s.released = ids(store.takePending(2, s.consumer));
             store.submit(std::string("a note"), "ipad");
             s.delivered = ids(store.takePending(1, "other"));
             s.words = {"release", "--consumer", s.consumer};
             return s;
         }});
    // A claim dated anew, beside a pending job.
    list.push_back({"renew", expectations(), [](const fs::path& world) {
                        Prepared s = base(world);
                        s.consumer = "companion";
                        HandoffStore store(s.store);
                        const auto job = store.submit(
                            {source(world, "photo.jpg"), source(world, "notes.txt")}, "pixel-8");
                        s.delivered = ids(store.takePending(1, s.consumer));
                        s.mustStay = {store.submit({source(world, "report.pdf")}, "ipad").id};
                        s.words = {"renew", job.id};
                        return s;
                    }});
    // Finishing a taken job of three files beside a pending one.
    list.push_back({"finish", expectations(), [](const fs::path& world) {
                        Prepared s = base(world);
                        HandoffStore store(s.store);
                        const auto done =
                            store.submit({source(world, "photo.jpg"), source(world, "notes.txt"),
                                          source(world, "report.pdf")},
                                         "pixel-8");
                        s.delivered = ids(store.takePending());
                        const auto other = store.submit({source(world, "notes.txt")}, "ipad");
                        s.mustStay = {other.id};
                        s.words = {"finish", done.id};
                        return s;
                    }});
    // Old entries of every kind (taken, pending, a writer's abandoned staging directory) and
    // fresh ones (taken, pending) that must stay.
    list.push_back({"purge", expectations(), [](const fs::path& world) {
                        AgedInbox aged =
                            agedInbox(world, "0badc0de-0000-4000-8000-000000000000.partial");
                        aged.s.mustStay = {aged.fresh};
                        aged.s.words = {"purge", "--older-than", "3600"};
                        return aged.s;
                    }});
    // A store under folders that do not exist yet: the send makes them all, root and inbox too.
    list.push_back({"send_new_folders", expectations(), [](const fs::path& world) {
                        Prepared s = base(world);
                        s.store = world / "home" / "share" / "store";
                        s.words = {"send", "--to", "pixel-8", source(world, "notes.txt").native()};
                        return s;
                    }});
    // The first device list, in a store under a folder that does not exist yet.
    list.push_back({"devices_set_new_folders", expectations(), [](const fs::path& world) {
                        Prepared s = base(world);
                        s.store = world / "home" / "store";
                        s.devices = true;
                        s.devicesAfter = encodeDevices(newDevices);
                        writeFile(world / "src" / "devices.json", s.devicesAfter);
                        s.words = {"devices", "set", (world / "src" / "devices.json").native()};
                        return s;
                    }});
    // Giving back the claim on a job of two files, beside a pending one.
    list.push_back({"release", expectations(), [](const fs::path& world) {
                        Prepared s = base(world);
                        HandoffStore store(s.store);
                        const auto claimed = store.submit(
                            {source(world, "photo.jpg"), source(world, "notes.txt")}, "pixel-8");
                        store.takePending();
                        const auto other = store.submit({source(world, "report.pdf")}, "ipad");
                        s.released = {claimed.id};
                        s.mustStay = {other.id};
                        s.words = {"release", claimed.id};
                        return s;
                    }});
    // The same with what a removal cut short left instead: only the old taken job and the
    // leftover go.
    list.push_back({"purge_taken_only", expectations(), [](const fs::path& world) {
                        AgedInbox aged = agedInbox(
                            world, "0badc0de-0000-4000-8000-000000000000.0123456789abcdef.partial");
                        aged.s.mustStay = {aged.oldPending, aged.fresh};
                        aged.s.mustGo = {aged.oldTaken};
                        aged.s.words = {"purge", "--taken-only", "--older-than", "3600"};
                        return aged.s;
                    }});
    return list;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> list = makeScenarios();
    return list;
}

const Scenario& scenario(const std::string& name) {
    for (const auto& s : scenarios()) {
        if (s.name == name) return s;
    }
    throw std::invalid_argument("no scenario " + name);
}

std::vector<std::string> checkAfter(const Scenario& scenario, const Prepared& setup,
                                    const fs::path& store, Ending ending, const Outcome& outcome,
                                    bool lost, bool diskDead) {
    std::vector<std::string> problems;
    const InboxState inbox = inspectInbox(store, scenario.expected);
    problems.insert(problems.end(), inbox.problems.begin(), inbox.problems.end());

    for (const auto& id : setup.mustStay) {
        if (!inbox.pending.contains(id)) problems.push_back("pending job " + id + " is gone");
    }
    // A claim given back leaves the job claimed or pending, whole; given back once the run
    // succeeded.
    for (const auto& id : setup.released) {
        if (!inbox.pending.contains(id) && !inbox.taken.contains(id)) {
            problems.push_back("released job " + id + " is gone");
        } else if (ending == Ending::completed && !inbox.pending.contains(id)) {
            problems.push_back("the release succeeded but job " + id + " is still claimed");
        }
    }
    // What a completed run removed stays removed through a power loss. (Without one, a fault in
    // a look may leave an entry that could not be judged, as purge leaves one it cannot date.)
    if (ending == Ending::completed && lost) {
        for (const auto& id : setup.mustGo) {
            if (inbox.pending.contains(id) || inbox.taken.contains(id) ||
                inbox.others.contains(id)) {
                problems.push_back("the run succeeded but job " + id + " is still there");
            }
        }
    }

    // A claim and its owner are one step: a marker that names no claiming process is never made,
    // whatever point the run stopped at.
    for (const auto& [id, marker] : inbox.markers) {
        if (!marker.owned) problems.push_back("job " + id + " is claimed without its owner");
    }
    // A claim made for a consumer names it.
    const bool takes = setup.words.front() == "take";
    if (takes && !setup.consumer.empty()) {
        for (const auto& [id, marker] : inbox.markers) {
            if (!setup.delivered.contains(id) && marker.consumer != setup.consumer) {
                problems.push_back("job " + id + " is claimed for “" + marker.consumer + "”");
            }
        }
    }
    // A consumer's claims are what it is given again, whole, and only those; listing them
    // changes nothing.
    if (setup.words.front() == "claimed") {
        const TakeOutput printed = readTakeOutput(outcome.out, scenario.expected);
        if (!lost)
            problems.insert(problems.end(), printed.problems.begin(), printed.problems.end());
        for (const auto& id : printed.ids) {
            const auto marker = inbox.markers.find(id);
            if (marker == inbox.markers.end() || marker->second.consumer != setup.consumer) {
                problems.push_back("claimed printed job " + id + ", not the consumer's");
            }
        }
        if (ending == Ending::completed && printed.ids.size() != 2) {
            problems.push_back("claimed printed " + std::to_string(printed.ids.size()) +
                               " jobs, not the consumer's 2");
        }
        for (const auto& id : setup.before) {
            if (!inbox.taken.contains(id)) problems.push_back("claimed changed job " + id);
        }
    }

    // What the run itself handed out counts as delivered.
    std::set<std::string> delivered = setup.delivered;
    if (takes) {
        const TakeOutput printed = readTakeOutput(outcome.out, scenario.expected);
        if (!lost) {
            // Its locations name the run's own store, so they are checked with that one.
            problems.insert(problems.end(), printed.problems.begin(), printed.problems.end());
        }
        for (const auto& id : printed.ids) {
            if (!delivered.insert(id).second) problems.push_back("take gave " + id + " twice");
        }
    }

    // A take that ran to its end, or stopped on a failure, leaves no job claimed that it did not
    // hand out: a line not written whole gives its job back, and every later one. Only a kill,
    // or a disk that fails the giving back too, can leave claims behind.
    if (takes && ending != Ending::killed && !lost && !diskDead) {
        for (const auto& id : inbox.taken) {
            if (!delivered.contains(id)) {
                problems.push_back("job " + id + " was claimed but not handed out (" +
                                   trimmed(outcome.describe()) + ")");
            }
        }
    }

    // A send prints the id of each job it queued, one a line: those must be pending once it
    // completed, one for each device, and a failed send may have published those alone.
    const bool sends = setup.words.front() == "send";
    std::set<std::string> sent;
    for (std::size_t start = 0; start < outcome.out.size();) {
        const std::size_t end = outcome.out.find('\n', start);
        if (end == std::string::npos) break;  // cut short: no id handed out
        sent.insert(outcome.out.substr(start, end - start));
        start = end + 1;
    }
    if (sends && ending == Ending::completed) {
        const auto devices =
            static_cast<std::size_t>(std::count(setup.words.begin(), setup.words.end(), "--to"));
        if (sent.size() != devices) {
            problems.push_back("the send reported " + std::to_string(sent.size()) + " jobs for " +
                               std::to_string(devices) + " devices");
        }
        for (const auto& id : sent) {
            if (!inbox.pending.contains(id)) {
                problems.push_back("the send reported job \u201c" + id +
                                   "\u201d but it is not pending");
            }
        }
    }
    if (sends && ending == Ending::failed) {
        std::set<std::string> visible = inbox.pending;
        visible.insert(inbox.taken.begin(), inbox.taken.end());
        for (const auto& id : visible) {
            if (!setup.before.contains(id) && !sent.contains(id)) {
                problems.push_back("the send failed (" + trimmed(outcome.describe()) +
                                   ") yet published job " + id + ", which it did not report");
            }
        }
    }

    if (setup.devices) {
        std::string now;
        const bool present = readWhole(store / "devices.json", now);
        if (!present && !setup.devicesBefore.empty()) {
            problems.push_back("the device list is gone");
        } else if (present && now != setup.devicesAfter &&
                   (setup.devicesBefore.empty() || now != setup.devicesBefore)) {
            problems.push_back("a torn device list: " + now);
        } else if (ending == Ending::completed && now != setup.devicesAfter) {
            problems.push_back("devices set succeeded but the old list is in place");
        } else if (ending == Ending::failed && now != setup.devicesBefore) {
            problems.push_back("devices set failed (" + trimmed(outcome.describe()) +
                               ") yet the new list is in place");
        }
    }

    // Whatever point the run stopped at, nothing it made is open to others. (A copy made for
    // a power loss does not keep the modes.)
    if (!lost) {
        for (const auto& item : openToOthers(store)) {
            problems.push_back("open to others: " + item);
        }
    }

    // Claims that the run made and did not hand out, to be judged once a later take has run.
    std::map<std::string, Marker> notPrinted;
    if (takes) {
        for (const auto& [id, marker] : inbox.markers) {
            if (!delivered.contains(id)) notPrinted[id] = marker;
        }
    }

    // A later consumer: only whole jobs, none that was delivered before, none twice.
    const Outcome later = run(tool(store, {"take"}));
    if (!later.succeeded()) problems.push_back("a later take failed: " + later.describe());
    const TakeOutput taken = readTakeOutput(later.out, scenario.expected);
    problems.insert(problems.end(), taken.problems.begin(), taken.problems.end());
    for (const auto& id : taken.ids) {
        if (!delivered.insert(id).second) {
            problems.push_back("a later take gave job " + id + ", delivered already");
        }
    }
    // A take that stopped, however, strands nothing: a claim it never handed out is taken over
    // by the later take. Only the moment between marking a batch handed out and writing it can
    // leave claims that no line was written for: of that one batch, which shares one marker.
    std::set<std::uint64_t> strandedBatches;
    for (const auto& [id, marker] : notPrinted) {
        if (delivered.contains(id)) continue;
        if (!marker.handedOut) {
            problems.push_back("job " + id + " stayed claimed, never handed out");
        } else {
            strandedBatches.insert(marker.inode);
        }
    }
    if (strandedBatches.size() > 1) {
        problems.push_back(std::to_string(strandedBatches.size()) +
                           " batches were marked handed out but never written");
    }
    return problems;
}

}  // namespace zuvo::integrity
