// The Audio and Video pane on screen over a fake device provider: what each picker offers and
// selects, what a pick stores, the listing at each showing, and a screenshot (display needed: run
// in the headless wrapper).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Pelk/App/AudioVideoSettingsView.h"
#include "Pelk/App/AudioVideoSettingsViewModel.h"
#include "Pelk/App/CaptureDevicePicker.h"
#include "Platform/Core/SettingsStore.h"
#include "Tests/Pelk/App/FakeCaptureDeviceProvider.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/Desktop/LabelTexts.h"
#include "Tests/Support/Desktop/WidgetSnapshot.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

using desktop::CaptureDevice;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

constexpr const char* microphoneKey = AudioVideoSettingsViewModel::selectedMicrophoneIdKey;
constexpr const char* cameraKey = AudioVideoSettingsViewModel::selectedCameraIdKey;

// SetUp gives three microphones and two cameras that share one name, so tests can see the listing
// order and how duplicate names are handled.
class AudioVideoSettingsViewTest : public test::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    devices_->microphoneList = {{"alsa_input.usb-Blue_Yeti", "Yeti Stereo Microphone"},
                                {"alsa_input.pci-0000_00_1f.3", "Built-in Audio"},
                                {"alsa_input.usb-Logi_C920", "HD Pro Webcam C920"}};
    // Same name, different device paths: the picker must keep both items and tell them apart only
    // by id.
    devices_->cameraList = {{"/dev/video0", "HD Pro Webcam C920"}, {"/dev/video2", "HD Pro Webcam C920"}};
  }

  void TearDown() override {
    // The window owns the managed view through set_child, so resetting it destroys both before
    // GtkTest tears down.
    window_.reset();
    GtkTest::TearDown();
  }

  // Makes the pane and puts it on screen (it lists the devices as it comes into view).
  AudioVideoSettingsView& showPane() {
    // make_managed hands ownership to the window once set_child runs; view_ stays a raw pointer
    // that is valid only while window_ lives.
    view_ = Gtk::make_managed<AudioVideoSettingsView>(viewModel_);
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(540, 480);
    window_->set_child(*view_);
    window_->present();
    // Settling after present lets the window map, so the pane's listing on coming into view has
    // run before any test inspects the pickers.
    test::settleMainLoop();
    return *view_;
  }

  // Takes the pane off screen and brings it back, as switching tabs does.
  void showAgain() {
    // Hiding and then showing, with a settle after each step, gives the pane a fresh showing, and
    // each showing lists the devices again.
    view_->set_visible(false);
    test::settleMainLoop();
    view_->set_visible(true);
    test::settleMainLoop();
  }

  // nullopt when nothing is stored under the key, which the selection cases compare against
  // directly.
  std::optional<std::string> stored(const char* key) const { return settings_->get<std::string>(key); }

  test::TemporaryHome home_;
  std::shared_ptr<core::SettingsStore> settings_ = std::make_shared<core::SettingsStore>(home_.settingsFile());
  std::shared_ptr<test::FakeCaptureDeviceProvider> devices_ = std::make_shared<test::FakeCaptureDeviceProvider>();
  std::shared_ptr<AudioVideoSettingsViewModel> viewModel_ =
      std::make_shared<AudioVideoSettingsViewModel>(devices_, settings_);
  std::unique_ptr<Gtk::Window> window_;
  AudioVideoSettingsView* view_ = nullptr;
};

TEST_F(AudioVideoSettingsViewTest, EachSectionOffersTheSystemDefaultThenItsDevicesInOrder) {
  AudioVideoSettingsView& view = showPane();
  // Index 0 is always "System Default" with the value "", so device i of the provider's list sits
  // at picker index i + 1.
  EXPECT_THAT(view.microphonePicker().itemLabels(),
              ElementsAre("System Default", "Yeti Stereo Microphone", "Built-in Audio", "HD Pro Webcam C920"));
  EXPECT_THAT(view.microphonePicker().itemValues(),
              ElementsAre("", "alsa_input.usb-Blue_Yeti", "alsa_input.pci-0000_00_1f.3", "alsa_input.usb-Logi_C920"));
  // One name twice: both listed, apart by their ids.
  EXPECT_THAT(view.cameraPicker().itemLabels(),
              ElementsAre("System Default", "HD Pro Webcam C920", "HD Pro Webcam C920"));
  EXPECT_THAT(view.cameraPicker().itemValues(), ElementsAre("", "/dev/video0", "/dev/video2"));
}

TEST_F(AudioVideoSettingsViewTest, WithoutDevicesEachPickerOffersTheSystemDefaultAlone) {
  devices_->microphoneList.clear();
  devices_->cameraList.clear();
  AudioVideoSettingsView& view = showPane();
  for (CaptureDevicePicker* picker : {&view.microphonePicker(), &view.cameraPicker()}) {
    EXPECT_THAT(picker->itemLabels(), ElementsAre("System Default"));
    // The default item is selected, yet the keys below stay absent: selecting on show writes
    // nothing.
    EXPECT_EQ(picker->selectedIndex(), std::optional<std::size_t>(0));
  }
  EXPECT_FALSE(settings_->contains(microphoneKey));
  EXPECT_FALSE(settings_->contains(cameraKey));
}

// What a picker selects for each stored value, and that showing the pane (twice) writes nothing.
struct SelectionCase {
  const char* name;
  std::optional<std::string> storedMicrophone;  // nothing: no value stored
  std::optional<std::string> storedCamera;
  std::optional<std::size_t> microphoneIndex;  // nothing: no item selected
  std::optional<std::size_t> cameraIndex;
};
void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.name; }

class AudioVideoSelectionTest : public AudioVideoSettingsViewTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(AudioVideoSelectionTest, SelectsTheItemOfTheStoredIdAndStoresNothingWhileShowing) {
  const SelectionCase& c = GetParam();
  if (c.storedMicrophone) settings_->set(microphoneKey, *c.storedMicrophone);
  if (c.storedCamera) settings_->set(cameraKey, *c.storedCamera);

  AudioVideoSettingsView& view = showPane();
  EXPECT_EQ(view.microphonePicker().selectedIndex(), c.microphoneIndex);
  EXPECT_EQ(view.cameraPicker().selectedIndex(), c.cameraIndex);
  // A second listing must reselect the same items and still write nothing; the final checks
  // compare each stored value with what was put in, nullopt included.
  showAgain();
  EXPECT_EQ(view.microphonePicker().selectedIndex(), c.microphoneIndex);
  EXPECT_EQ(view.cameraPicker().selectedIndex(), c.cameraIndex);

  EXPECT_EQ(stored(microphoneKey), c.storedMicrophone);
  EXPECT_EQ(stored(cameraKey), c.storedCamera);
}

INSTANTIATE_TEST_SUITE_P(
    Values, AudioVideoSelectionTest,
    ::testing::Values(SelectionCase{"NothingStored", std::nullopt, std::nullopt, 0, 0},
                      SelectionCase{"SystemDefaultStored", "", "", 0, 0},
                      SelectionCase{"PresentDevices", "alsa_input.usb-Logi_C920", "/dev/video2", 3, 2},
                      // A device that is gone matches nothing; its id stays stored.
                      SelectionCase{"GoneDevices", "alsa_input.usb-Unplugged", "/dev/video4", std::nullopt,
                                    std::nullopt},
                      // An id is not a name: a name stored as an id matches nothing either.
                      SelectionCase{"NameInsteadOfId", "Built-in Audio", "HD Pro Webcam C920", std::nullopt,
                                    std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioVideoSettingsViewTest, APickIsStoredAtOnceAndTheSystemDefaultAsEmptyText) {
  // The stored microphone id matches nothing, so picking index 0 below must still store "" and
  // select the default.
  settings_->set(microphoneKey, "alsa_input.usb-Unplugged");
  AudioVideoSettingsView& view = showPane();

  // set_selected runs the picker's handler at once, so the stored value is checked without
  // settling the loop.
  view.cameraPicker().dropDown().set_selected(2);
  EXPECT_EQ(stored(cameraKey), std::optional<std::string>("/dev/video2"));
  view.cameraPicker().dropDown().set_selected(1);
  EXPECT_EQ(stored(cameraKey), std::optional<std::string>("/dev/video0"));
  view.cameraPicker().dropDown().set_selected(0);
  EXPECT_EQ(stored(cameraKey), std::optional<std::string>(""));

  view.microphonePicker().dropDown().set_selected(0);
  EXPECT_EQ(stored(microphoneKey), std::optional<std::string>(""));
  EXPECT_EQ(view.microphonePicker().selectedIndex(), std::optional<std::size_t>(0));
}

TEST_F(AudioVideoSettingsViewTest, DevicesAreListedAgainEachTimeThePaneComesIntoViewAndOnlyThen) {
  AudioVideoSettingsView& view = showPane();
  EXPECT_EQ(devices_->microphoneListings, 1);
  EXPECT_EQ(devices_->cameraListings, 1);

  // Plugged in while the pane is on screen: not seen until the pane is shown again.
  devices_->cameraList.push_back({"/dev/video4", "Elgato Facecam"});
  // The stored id names a device the picker does not list yet, so the selection goes empty, and
  // the list stays at three items until showAgain lists again.
  settings_->set(cameraKey, "/dev/video4");
  test::settleMainLoop();
  EXPECT_EQ(view.cameraPicker().itemValues().size(), 3u);
  EXPECT_EQ(view.cameraPicker().selectedIndex(), std::nullopt);

  showAgain();
  EXPECT_EQ(devices_->microphoneListings, 2);
  EXPECT_EQ(devices_->cameraListings, 2);
  EXPECT_THAT(view.cameraPicker().itemLabels(),
              ElementsAre("System Default", "HD Pro Webcam C920", "HD Pro Webcam C920", "Elgato Facecam"));
  // Relisting appends Elgato at index 3 (the default plus three cameras), and the stored
  // "/dev/video4" now selects it.
  EXPECT_EQ(view.cameraPicker().selectedIndex(), std::optional<std::size_t>(3));
}

TEST_F(AudioVideoSettingsViewTest, AStoredChoiceOfAGoneDeviceComesBackWhenTheDeviceDoes) {
  settings_->set(microphoneKey, "alsa_input.usb-Blue_Yeti");
  const std::vector<CaptureDevice> withYeti = devices_->microphoneList;
  // Removing the first entry takes away the Yeti, so the stored id matches nothing at first;
  // restoring the full list puts it back at index 1.
  devices_->microphoneList.erase(devices_->microphoneList.begin());
  AudioVideoSettingsView& view = showPane();
  EXPECT_EQ(view.microphonePicker().selectedIndex(), std::nullopt);

  devices_->microphoneList = withYeti;
  showAgain();
  EXPECT_EQ(view.microphonePicker().selectedIndex(), std::optional<std::size_t>(1));
  EXPECT_EQ(stored(microphoneKey), std::optional<std::string>("alsa_input.usb-Blue_Yeti"));
}

TEST_F(AudioVideoSettingsViewTest, AChoiceStoredElsewhereIsSelectedWhileThePaneIsShown) {
  AudioVideoSettingsView& view = showPane();
  settings_->set(cameraKey, "/dev/video2");
  settings_->set(microphoneKey, "gone");
  // Settings changes reach the view only through the main loop; "gone" clears the microphone
  // selection but stays stored.
  test::settleMainLoop();
  EXPECT_EQ(view.cameraPicker().selectedIndex(), std::optional<std::size_t>(2));
  EXPECT_EQ(view.microphonePicker().selectedIndex(), std::nullopt);
  EXPECT_EQ(stored(microphoneKey), std::optional<std::string>("gone"));
}

TEST_F(AudioVideoSettingsViewTest, OfTwoItemsWithOneIdThePickedOneStaysSelected) {
  // Both items carry the value "same", so reselecting from the stored id alone could land on index
  // 1; index 2 staying selected after the store's notice shows that the picked item is kept.
  devices_->cameraList = {{"same", "Left Camera"}, {"same", "Right Camera"}};
  AudioVideoSettingsView& view = showPane();
  view.cameraPicker().dropDown().set_selected(2);
  test::settleMainLoop();  // the store tells of the pick
  EXPECT_EQ(stored(cameraKey), std::optional<std::string>("same"));
  EXPECT_EQ(view.cameraPicker().selectedIndex(), std::optional<std::size_t>(2));
}

TEST_F(AudioVideoSettingsViewTest, SectionsAndPickerTitles) {
  AudioVideoSettingsView& view = showPane();
  const std::vector<std::string> expectedHeaders = {"Microphone", "Camera"};
  std::vector<std::string> headers;
  std::vector<std::string> titles;
  for (CaptureDevicePicker* picker : {&view.microphonePicker(), &view.cameraPicker()}) {
    // The section's first child is its header; its frame holds the row with the title.
    auto* header = dynamic_cast<Gtk::Label*>(picker->get_first_child());
    ASSERT_NE(header, nullptr);
    headers.push_back(header->get_text());
    auto* frame = dynamic_cast<Gtk::Frame*>(header->get_next_sibling());
    ASSERT_NE(frame, nullptr);
    auto* title = dynamic_cast<Gtk::Label*>(frame->get_child()->get_first_child());
    ASSERT_NE(title, nullptr);
    titles.push_back(title->get_text());
  }
  EXPECT_EQ(headers, expectedHeaders);
  EXPECT_THAT(titles, ElementsAre("Input Device", "Input Device"));
}

// What the closed pickers show: the stored microphone's name, and for a camera that is gone no
// device at all, not even the system default, but the drop-down's own word for no selection.
TEST_F(AudioVideoSettingsViewTest, ClosedPickersShowTheStoredDeviceAndNothingForOneThatIsGone) {
  settings_->set(microphoneKey, "alsa_input.pci-0000_00_1f.3");
  settings_->set(cameraKey, "/dev/video9");
  AudioVideoSettingsView& view = showPane();
  // Snapshotting needs the window mapped and allocated, which showPane's settle provides; the
  // image is saved for people to look at, not compared.
  const test::WidgetSnapshot snapshot(*window_);
  EXPECT_TRUE(snapshot.drawn());
  snapshot.save("audio-video-settings-pane");
  EXPECT_THAT(test::shownLabelTexts(view.microphonePicker().dropDown()), ElementsAre("Built-in Audio"));
  EXPECT_THAT(test::shownLabelTexts(view.cameraPicker().dropDown()),
              Not(Contains(AnyOf(CaptureDevicePicker::systemDefaultLabel, "HD Pro Webcam C920"))));
  // The only label shown is the drop-down's own text for no selection.
  EXPECT_THAT(test::shownLabelTexts(view.cameraPicker().dropDown()), ElementsAre("(None)"));
}

}  // namespace
}  // namespace pelk
