#include "zuvo/share/share_view.hpp"

#include <string>
#include <vector>

#include "zuvo/share/byte_counts.hpp"
#include "zuvo/share/device_row.hpp"

namespace zuvo {

using namespace ui;

namespace {

// Send's enabling, from the model as it is now.
bool canSend(const ShareModel& model, const std::vector<HandoffDevice>& chosen) {
    return !model.working && model.fileCount != 0 && !chosen.empty();
}

// The buttons hold the model weakly: the tree may be kept by a renderer that the model's
// observers own.
//
// Input can reach a button before the tree that disabled it is drawn (Return typed twice, a
// double click), so the action asks the model again whether Send is enabled.
std::function<void()> sendAction(const std::shared_ptr<ShareModel>& model) {
    return [weakModel = std::weak_ptr<ShareModel>(model)] {
        const auto liveModel = weakModel.lock();
        if (!liveModel || !liveModel->send) return;
        std::vector<HandoffDevice> chosen = liveModel->chosenDevices();
        if (!canSend(*liveModel, chosen)) return;
        const auto hook = liveModel->send;  // the hook may replace itself
        hook(std::move(chosen));
    };
}

std::function<void()> cancelAction(const std::shared_ptr<ShareModel>& model) {
    return [weakModel = std::weak_ptr<ShareModel>(model)] {
        const auto liveModel = weakModel.lock();
        if (!liveModel || !liveModel->cancel) return;
        const auto hook = liveModel->cancel;
        hook();
    };
}

TextContent fileCountText(std::int64_t fileCount) {
    return fileCount == 1 ? localizedKey("1 file") : localizedKey("%lld files", fileCount);
}

TextContent sendLabel(std::size_t chosen) {
    return chosen < 2 ? localizedKey("Send") : localizedKey("Send to %lld devices", chosen);
}

void appendReadyItems(const std::shared_ptr<ShareModel>& model, std::vector<Node>& items) {
    items.push_back(Text(fileCountText(model->fileCount))
                        .font(Font::caption)
                        .foregroundStyle(HierarchicalStyle::secondary));

    // The rows are made as the list needs them, from the state the model has now: only those in
    // view, so that thousands of devices cost what ten do.
    const auto devices = model->sharedDevices();
    auto rowOf = [devices, weakModel = std::weak_ptr<ShareModel>(model),
                  selected = model->selected.get(), working = model->working.get()](std::size_t i) {
        const HandoffDevice& device = (*devices)[i];
        return deviceRow(weakModel, device, selected.contains(device.id), working);
    };
    Node list = ForEach(
        devices->size(), [devices](std::size_t i) { return (*devices)[i].id; }, std::move(rowOf),
        [devices](std::size_t i) { return (*devices)[i].name; });
    // The list opens on the first chosen device, so that Send never goes to a device out of view.
    const std::vector<HandoffDevice> chosen = model->chosenDevices();
    if (!chosen.empty()) list.modifiers.scrollPosition = chosen.front().id;
    items.push_back(std::move(list));

    items.push_back(Button(sendAction(model), Text(sendLabel(chosen.size())))
                        .buttonStyle(ButtonStyle::borderedProminent)
                        .keyboardShortcut(KeyboardShortcut::defaultAction)
                        .disabled(!canSend(*model, chosen)));
}

// "2.1 of 4.0 GB", "512 of 900 bytes": the figures are the key's numbers, so that a translation
// writes them its own way ("2,1 von 4,0 GB").
TextContent byteCountsText(const ByteCounts& counts) {
    const auto number = [](std::uint64_t value) { return static_cast<std::int64_t>(value); };
    if (counts.unit.empty()) {
        return localizedKey("%lld of %lld bytes", number(counts.done), number(counts.total));
    }
    return {TextContent::Kind::localized,
            "%lld.%lld of %lld.%lld %@",
            {number(counts.done / 10), number(counts.done % 10), number(counts.total / 10),
             number(counts.total % 10)},
            {counts.unit}};
}

// While a send tells how far it has come, the bytes copied of all it copies and the device being
// prepared; until then the work is unmeasured.
Node busyIndicator(const ShareModel& model) {
    const auto& progress = model.progress.get();
    if (!progress) return ProgressView(localizedKey("Preparing files…"));
    return ProgressView(localizedFormat("Preparing for %@…", {progress->device}),
                        static_cast<double>(progress->bytesCopied),
                        static_cast<double>(progress->bytesTotal),
                        byteCountsText(byteCounts(progress->bytesCopied, progress->bytesTotal)));
}

}  // namespace

Node ShareView::body() const {
    std::vector<Node> items;
    items.push_back(Text(localizedKey("Send to…"))
                        .font(Font::headline)
                        .accessibilityAddTraits(AccessibilityTraits{.isHeader = true}));

    if (!model->hasStore) {
        items.push_back(
            Text(localizedKey("Zuvo isn't set up yet. Open the Zuvo app once, then try again."))
                .foregroundStyle(HierarchicalStyle::secondary));
    } else if (model->devices.empty()) {
        items.push_back(
            Text(model->devicesUnreadable
                     ? localizedKey("Zuvo's device list can't be read. Open Zuvo, then try again.")
                     : localizedKey("No devices paired. Open Zuvo and choose “Add Device…”."))
                .foregroundStyle(HierarchicalStyle::secondary));
    } else {
        appendReadyItems(model, items);
    }

    if (model->working) items.push_back(busyIndicator(*model));
    // A failure's message is red and announced. While the files are prepared again it stays, in
    // the secondary style and silent, so that a failure with the same message shows and is
    // announced anew.
    if (const auto& error = model->error.get()) {
        if (model->working) {
            items.push_back(Text(verbatim(*error))
                                .font(Font::caption)
                                .foregroundStyle(HierarchicalStyle::secondary));
        } else {
            items.push_back(Text(verbatim(*error))
                                .font(Font::caption)
                                .foregroundColor(Color::red)
                                .accessibilityAlert());
        }
    }

    items.push_back(Spacer());
    items.push_back(HStack(VerticalAlignment::center, std::nullopt,
                           {Spacer(), Button(cancelAction(model), Text(localizedKey("Cancel")))
                                          .keyboardShortcut(KeyboardShortcut::cancelAction)}));

    Node sheet = VStack(HorizontalAlignment::leading, 12, std::move(items))
                     .padding(EdgeInsets::all(16))
                     .frame(360, 280, Alignment::center);
    // What the dialog is for, said with its title.
    if (model->fileCount > 0) {
        return std::move(sheet).accessibilityHint(
            model->fileCount == 1 ? localizedKey("Send 1 file to…")
                                  : localizedKey("Send %lld files to…", model->fileCount.get()));
    }
    return sheet;
}

}  // namespace zuvo
