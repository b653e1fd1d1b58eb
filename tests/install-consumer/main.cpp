// Passes a text through a store in the directory given as the only argument, as a companion
// application would: writes the device list, queues a text, takes it and finishes it. First
// it checks that it runs with the library whose headers it was built with.
#include <cstdlib>
#include <iostream>
#include <zuvo/handoff/handoff.hpp>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: handoff-consumer STORE-DIRECTORY\n";
        return 2;
    }
    static_assert(ZUVO_HANDOFF_VERSION >= 100, "the headers carry their version");
    if (zuvo::handoffVersion() != zuvo::handoffHeaderVersion) {
        std::cerr << "handoff-consumer: built with " ZUVO_HANDOFF_VERSION_STRING
                     ", running with another version\n";
        return 1;
    }
    const zuvo::HandoffStore store(argv[1]);
    store.writeDevices({zuvo::HandoffDevice("phone", "Phone", true, true)});
    if (store.readDevices().size() != 1) return 1;

    const zuvo::HandoffJob queued = store.submit(std::string("hello"), "phone");
    const std::vector<zuvo::TakenJob> taken = store.takePending();
    if (taken.size() != 1 || taken[0].job.id != queued.id || taken[0].job.text != "hello") return 1;
    store.finish(queued.id);
    return store.takePending().empty() ? 0 : 1;
}
