// The Audio and Video pane's view model over a fake device provider and a settings store of the
// test's own: the lists as the provider gives them, and the stored choices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Pelk/App/AudioVideoSettingsViewModel.h"
#include "Platform/Core/SettingsStore.h"
#include "Tests/Pelk/App/FakeCaptureDeviceProvider.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

using desktop::CaptureDevice;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test gets a fresh settings file in a temporary home and a fake provider whose lists and
// listing counters the test sets and reads; viewModel_ is declared last because members are built
// in declaration order, so devices_ and settings_ already exist when it takes them.
class AudioVideoSettingsViewModelTest : public test::GtkTest {
 protected:
  test::TemporaryHome home_;
  std::shared_ptr<core::SettingsStore> settings_ = std::make_shared<core::SettingsStore>(home_.settingsFile());
  std::shared_ptr<test::FakeCaptureDeviceProvider> devices_ = std::make_shared<test::FakeCaptureDeviceProvider>();
  AudioVideoSettingsViewModel viewModel_{devices_, settings_};
};

TEST_F(AudioVideoSettingsViewModelTest, StartsWithEmptyListsAndAsksNothingBeforeARefresh) {
  // The provider already has a microphone here, so empty lists below show that the view model did
  // not list at construction, and a counter sum of zero shows neither list was asked for.
  devices_->microphoneList = {{"mic", "Mic"}};
  EXPECT_THAT(viewModel_.microphones.get(), IsEmpty());
  EXPECT_THAT(viewModel_.cameras.get(), IsEmpty());
  EXPECT_EQ(devices_->microphoneListings + devices_->cameraListings, 0);
}

TEST_F(AudioVideoSettingsViewModelTest, RefreshTakesBothListsAsGivenDuplicatesAndEmptyIdsIncluded) {
  // A duplicate id "usb-2", an empty id and a repeated name "USB Mic"; equality with the
  // provider's own list shows that order, duplicates and empty ids all pass through unfiltered.
  devices_->microphoneList = {{"usb-2", "USB Mic"}, {"", "No Id"}, {"usb-1", "USB Mic"}, {"usb-2", "USB Mic"}};
  devices_->cameraList = {{"/dev/video2", "Webcam"}, {"/dev/video0", "Webcam"}};
  viewModel_.refreshDevices();
  EXPECT_EQ(viewModel_.microphones.get(), devices_->microphoneList);
  EXPECT_EQ(viewModel_.cameras.get(), devices_->cameraList);
}

TEST_F(AudioVideoSettingsViewModelTest, EachRefreshReplacesTheListsAndTellsTheirWatchers) {
  std::vector<std::vector<CaptureDevice>> seenMicrophones;
  int cameraChanges = 0;
  // Each didChange handler receives the new list, so after two refreshes the microphones have been
  // seen as [a, b] and then [b].
  viewModel_.microphones.didChange().connect([&](const auto& list) { seenMicrophones.push_back(list); });
  viewModel_.cameras.didChange().connect([&](const auto&) { ++cameraChanges; });

  devices_->microphoneList = {{"a", "A"}, {"b", "B"}};
  devices_->cameraList = {{"c", "C"}};
  viewModel_.refreshDevices();
  devices_->microphoneList = {{"b", "B"}};
  // An empty camera list still counts as a change: cameraChanges reaches 2 even though the second
  // list is empty.
  devices_->cameraList = {};
  viewModel_.refreshDevices();

  EXPECT_THAT(seenMicrophones, ElementsAre(ElementsAre(CaptureDevice{"a", "A"}, CaptureDevice{"b", "B"}),
                                           ElementsAre(CaptureDevice{"b", "B"})));
  EXPECT_THAT(viewModel_.cameras.get(), IsEmpty());
  EXPECT_EQ(cameraChanges, 2);
  EXPECT_EQ(devices_->microphoneListings, 2);
  EXPECT_EQ(devices_->cameraListings, 2);
}

TEST_F(AudioVideoSettingsViewModelTest, RefreshLeavesAStoredChoiceOfAGoneDeviceAlone) {
  // Both ids are stored before the refresh and match no listed device; the refresh must neither
  // reset nor clear them.
  settings_->set(AudioVideoSettingsViewModel::selectedMicrophoneIdKey, "unplugged");
  settings_->set(AudioVideoSettingsViewModel::selectedCameraIdKey, "/dev/video9");
  devices_->microphoneList = {{"other", "Other"}};
  viewModel_.refreshDevices();
  EXPECT_EQ(viewModel_.selectedMicrophoneId(), "unplugged");
  EXPECT_EQ(viewModel_.selectedCameraId(), "/dev/video9");
}

// What each stored value of a choice reads as.
struct StoredChoiceCase {
  const char* name;
  // Writes one value, or nothing, under the key it is given; each case is applied to both keys in
  // turn.
  std::function<void(core::SettingsStore&, const char* key)> store;
  std::string expected;
};
// Found by argument-dependent lookup, so gtest names the failing case instead of dumping the
// struct's bytes.
void PrintTo(const StoredChoiceCase& c, std::ostream* out) { *out << c.name; }

class StoredChoiceTest : public AudioVideoSettingsViewModelTest,
                         public ::testing::WithParamInterface<StoredChoiceCase> {};

// Only stored text reads back as itself; an absent key, a boolean or an integer all read as the
// empty string, the system default.
TEST_P(StoredChoiceTest, ReadsAsTheSystemDefaultUnlessTextIsStored) {
  GetParam().store(*settings_, AudioVideoSettingsViewModel::selectedMicrophoneIdKey);
  GetParam().store(*settings_, AudioVideoSettingsViewModel::selectedCameraIdKey);
  EXPECT_EQ(viewModel_.selectedMicrophoneId(), GetParam().expected);
  EXPECT_EQ(viewModel_.selectedCameraId(), GetParam().expected);
}

// The name generator makes each case's name the test's suffix, as in
// Values/StoredChoiceTest.ReadsAsTheSystemDefaultUnlessTextIsStored/Integer.
INSTANTIATE_TEST_SUITE_P(
    Values, StoredChoiceTest,
    ::testing::Values(StoredChoiceCase{"Absent", [](core::SettingsStore&, const char*) {}, ""},
                      StoredChoiceCase{"Empty", [](core::SettingsStore& s, const char* k) { s.set(k, ""); }, ""},
                      StoredChoiceCase{"Id", [](core::SettingsStore& s, const char* k) { s.set(k, "node-7"); }, "node-7"},
                      StoredChoiceCase{"Boolean", [](core::SettingsStore& s, const char* k) { s.set(k, true); }, ""},
                      StoredChoiceCase{"Integer",
                                       [](core::SettingsStore& s, const char* k) { s.set(k, std::int64_t{3}); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Real ids are set first, so a later "" has to overwrite them; the key then holds empty text, and
// get returns optional("") rather than nullopt.
TEST_F(AudioVideoSettingsViewModelTest, ChoosingTheSystemDefaultStoresEmptyTextNotNothing) {
  viewModel_.setSelectedMicrophoneId("mic");
  viewModel_.setSelectedCameraId("cam");
  viewModel_.setSelectedMicrophoneId("");
  viewModel_.setSelectedCameraId("");
  for (const char* key :
       {AudioVideoSettingsViewModel::selectedMicrophoneIdKey, AudioVideoSettingsViewModel::selectedCameraIdKey}) {
    EXPECT_EQ(settings_->get<std::string>(key), std::optional<std::string>("")) << key;
  }
}

TEST_F(AudioVideoSettingsViewModelTest, EachChoiceGoesUnderItsOwnKey) {
  viewModel_.setSelectedMicrophoneId("mic");
  viewModel_.setSelectedCameraId("cam");
  // Literal keys pin the names that the constants stand for in the settings file.
  EXPECT_EQ(settings_->get<std::string>("selectedMicrophoneId"), std::optional<std::string>("mic"));
  EXPECT_EQ(settings_->get<std::string>("selectedCameraId"), std::optional<std::string>("cam"));
}

TEST_F(AudioVideoSettingsViewModelTest, TellsOfChangesToEitherStoredChoiceAndOfNoOtherSetting) {
  int told = 0;
  viewModel_.storedChoicesChanged().connect([&told] { ++told; });
  settings_->set("appearanceMode", "dark");
  // "selectedMicrophoneIdentifier" begins with the real key "selectedMicrophoneId", so only a
  // whole-key comparison keeps this from counting.
  settings_->set("selectedMicrophoneIdentifier", "x");
  // The store delivers its change notices through the main loop, so each count is checked only
  // after settling it.
  test::settleMainLoop();
  EXPECT_EQ(told, 0);
  settings_->set(AudioVideoSettingsViewModel::selectedMicrophoneIdKey, "mic");
  test::settleMainLoop();
  EXPECT_EQ(told, 1);
  settings_->set(AudioVideoSettingsViewModel::selectedCameraIdKey, "cam");
  test::settleMainLoop();
  EXPECT_EQ(told, 2);
}

TEST_F(AudioVideoSettingsViewModelTest, AViewModelGoneBeforeTheStoreIsToldNothing) {
  int told = 0;
  {
    AudioVideoSettingsViewModel shortLived(devices_, settings_);
    shortLived.storedChoicesChanged().connect([&told] { ++told; });
    settings_->set(AudioVideoSettingsViewModel::selectedCameraIdKey, "cam");
  }
  // The set ran inside the scope, but its notice is delivered here, after shortLived is destroyed;
  // told staying 0 shows that the handler's link ended with the view model.
  test::settleMainLoop();  // the store tells of the change only now
  EXPECT_EQ(told, 0);
}

}  // namespace
}  // namespace pelk
