/*
 * Checks the pair, unpair and devices commands by what they leave behind: exit status, output, the
 * store's device list and the folder in Syncthing's configuration. Pairing makes the desk share a
 * folder with the phone, which accepts it by itself. The HTTPS test builds its own pair of
 * instances, because the shared fixture serves plain HTTP.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "companion_process.hpp"
#include "desk_and_phone_test.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo::companion::testing {
namespace {

using nlohmann::json;

class Pairing : public DeskAndPhoneTest {};

TEST_F(Pairing, PairsByNameAndListsTheDeviceInTheStore) {
    auto& p = *p_;
    p.desk().waitConnected(p.phone());
    const Result listed = p.companion({"devices", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const json devices = json::parse(listed.out);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]["id"], p.phone().deviceId());
    EXPECT_EQ(devices[0]["name"], "phone");
    // The device is listed before it is paired, so this list comes from Syncthing and not from the
    // store.
    EXPECT_EQ(devices[0]["paired"], false);

    const Result paired = p.companion({"pair", "phone", "--favorite"});
    ASSERT_EQ(paired.status, 0) << paired.err;
    EXPECT_EQ(paired.out, (p.home() / "Zuvo" / "phone").native() + "\n");

    const auto store = HandoffStore(p.store()).readDevices();
    ASSERT_EQ(store.size(), 1u);
    EXPECT_EQ(store[0].id, p.phone().deviceId());
    EXPECT_EQ(store[0].name, "phone");
    EXPECT_TRUE(store[0].favorite);

    // The folder's id joins the first seven characters of both device ids, the desk's first, as in
    // zuvo-AAAAAAA-BBBBBBB.
    const json folder = json::parse(
        p.desk().rest("GET", "/rest/config/folders/zuvo-" + p.desk().deviceId().substr(0, 7) + "-" +
                                 p.phone().deviceId().substr(0, 7)));
    // With a send-only folder, changes made on the phone are not applied to the desk's files.
    EXPECT_EQ(folder["type"], "sendonly");
    EXPECT_EQ(folder["label"], "Zuvo from desk");
    // Syncthing counts the sharing device itself, so a folder for one phone has two.
    EXPECT_EQ(folder["devices"].size(), 2u);

    // The phone accepts it on its own, under its label.
    ASSERT_TRUE(eventually([&] { return !p.phoneFolder().empty(); }));

    // Paired by name and unpaired by id: the commands take either.
    const Result unpaired = p.companion({"unpair", p.phone().deviceId()});
    ASSERT_EQ(unpaired.status, 0) << unpaired.err;
    EXPECT_TRUE(HandoffStore(p.store()).readDevices().empty());
    // Unpairing leaves the directory on the desk where it is.
    EXPECT_TRUE(std::filesystem::is_directory(p.home() / "Zuvo" / "phone"));
}

TEST_F(Pairing, UnknownDevicesAndASyncthingThatIsGoneAreSaidOnce) {
    auto& p = *p_;
    const Result unknown = p.companion({"pair", "tablet"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("Syncthing has no device"), std::string::npos) << unknown.err;
    p.desk().stop();
    const Result gone = p.companion({"devices"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.err.find("Syncthing isn't answering"), std::string::npos) << gone.err;
    EXPECT_EQ(gone.err.find(p.desk().apiKey()), std::string::npos);
}

TEST(PairingOverHttps, OnlySyncthingsOwnCertificateIsTrusted) {
    // Needed here because the constructor of SyncthingInstance throws when the program is missing.
    if (!syncthingProgram()) {
        GTEST_SKIP() << "syncthing is not installed";
    }
    DeskAndPhone p(true);
    const Result listed = p.companion({"devices"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find(p.phone().deviceId()), std::string::npos);
    // Another certificate in its home than the one it serves: refused, said as such.
    std::filesystem::copy_file(p.phone().home() / "cert.pem", p.desk().home() / "https-cert.pem",
                               std::filesystem::copy_options::overwrite_existing);
    // The running desk still serves the certificate it loaded at its start. The copied one is well
    // formed, so the refusal comes from the mismatch and not from an unreadable file.
    const Result refused = p.companion({"devices"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("certificate"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace zuvo::companion::testing
