#pragma once

// The operations that the fault and crash sweeps interrupt, each with the store it starts
// from and what must hold after it whether it completed, failed or was cut short.

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "process.hpp"
#include "store_check.hpp"

namespace zuvo::integrity {

// A world: one directory holding the store ("store") and the files a test sends ("src").
struct Prepared {
    fs::path world;
    fs::path store;
    std::vector<std::string> words;   // the tool's command line after --store
    std::set<std::string> delivered;  // jobs a consumer has been given already
    std::set<std::string> mustStay;   // pending jobs the operation leaves pending
    std::set<std::string> before;     // every whole job before the run
    std::set<std::string> released;   // claimed jobs the operation gives back
    std::set<std::string> mustGo;     // jobs that a completed run removes for good
    bool devices = false;             // the operation writes the device list
    std::string devicesBefore;        // its bytes before ("" when there was none)
    std::string devicesAfter;         // the bytes a successful write leaves
    std::string consumer;             // the consumer whose claims the run makes or uses
};

struct Scenario {
    std::string name;
    Expectations expected;
    // Builds the world's state before the run, in the existing directory `world`.
    std::function<Prepared(const fs::path& world)> setup;
};

// send FILE FILE, the same to three devices, send --text, devices set, take, take over several
// batches, finish, purge; a send and a devices set that make the store and missing folders above
// it, release, and purge --taken-only; a take by a consumer over several batches, claimed,
// release --consumer and renew.
const std::vector<Scenario>& scenarios();
const Scenario& scenario(const std::string& name);

// How a run ended, as the checks need it.
enum class Ending { completed, failed, killed };

// Everything that must hold for the state of `setup.store` after a run of its operation that
// ended as `ending` with `outcome` (`lost`: after simulated power loss, when only what was
// flushed is known to be there; `diskDead`: after a run on a disk that failed every call from
// some point on). Runs `take` on the store, so it claims what is pending. Returns the
// violations, empty when there are none.
std::vector<std::string> checkAfter(const Scenario& scenario, const Prepared& setup,
                                    const fs::path& store, Ending ending, const Outcome& outcome,
                                    bool lost, bool diskDead = false);

}  // namespace zuvo::integrity
