#include "zuvo/share/device_row.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace zuvo {

using namespace ui;

namespace {

// Whether the name has something to show: not empty, nor only white space.
bool hasName(const HandoffDevice& device) {
    return std::any_of(device.name.begin(), device.name.end(),
                       [](unsigned char c) { return !std::isspace(c); });
}

// The row's enabling, from the model as it is now.
bool canToggle(const ShareModel& model, bool connected) {
    return !model.working && connected;
}

// Adds the device to the selection or takes it out, in one change of `selected`. Holds the model
// weakly: the tree may be kept by a renderer that the model's observers own. Input can reach the
// row before the tree that disabled it is drawn, so the toggle asks the model again.
std::function<void()> toggle(const std::weak_ptr<ShareModel>& model, const HandoffDevice& device) {
    return [weakModel = model, deviceId = device.id, connected = device.connected] {
        const auto liveModel = weakModel.lock();
        if (!liveModel || !canToggle(*liveModel, connected)) return;
        liveModel->selected.modify([&](DeviceIdSet& selected) {
            if (const auto it = selected.find(deviceId); it != selected.end()) {
                selected.erase(it);
            } else {
                selected.insert(deviceId);
            }
        });
    };
}

}  // namespace

Node DeviceRow::body() const {
    return deviceRow(model, device);
}

Node deviceRow(const std::shared_ptr<ShareModel>& model, const HandoffDevice& device) {
    return deviceRow(model, device, model->isSelected(device.id), model->working);
}

Node deviceRow(const std::weak_ptr<ShareModel>& model, const HandoffDevice& device, bool isSelected,
               bool working) {
    std::vector<Node> items;
    items.reserve(6);
    // Several rows can be chosen: the indicator is a check box, not a radio button's circle.
    items.push_back(Image(isSelected ? "checkmark.square.fill" : "square")
                        .foregroundColor(isSelected ? Color::accentColor : Color::secondary));
    if (device.connected) {
        items.push_back(Circle(Color::green).frame(8, 8, Alignment::center));
    } else {
        items.push_back(Circle(Color::gray).opacity(0.5).frame(8, 8, Alignment::center));
    }
    // A device without a name is shown, and spoken, as one.
    if (hasName(device)) {
        items.push_back(Text(verbatim(device.name)));
    } else {
        items.push_back(
            Text(localizedKey("Unnamed device")).foregroundStyle(HierarchicalStyle::secondary));
    }
    if (device.favorite) {
        items.push_back(Image("star.fill").font(Font::caption).foregroundColor(Color::yellow));
    }
    items.push_back(Spacer());
    items.push_back(Text(localizedKey(device.connected ? "Connected" : "Not nearby"))
                        .font(Font::caption)
                        .foregroundStyle(HierarchicalStyle::secondary));

    Node row = Button(toggle(model, device),
                      HStack(VerticalAlignment::center, std::nullopt, std::move(items))
                          .contentShape(ContentShape::rectangle))
                   .buttonStyle(ButtonStyle::plain)
                   .disabled(working || !device.connected)
                   .accessibilityAddTraits(AccessibilityTraits{isSelected, true});
    if (!working && !device.connected) return std::move(row).focusableWhenDisabled();
    return row;
}

}  // namespace zuvo
