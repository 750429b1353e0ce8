// The link manager on the simulated radio: which service it connects to, and what it prints
// about the car, in virtual time.
#include "link/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/dead_end.h"
#include "app/startup.h"
#include "link/frames.h"
#include "support/sim_world.h"
#include "support/working_directory.h"

namespace tarvelo {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr std::string_view kConfig = "[controlMode]\nmode = gesture\n";
constexpr const char* kAddress = "22:22:22:22:22:22";

Task idle(System& system, link::Connection&) {
  while (true) co_await system.loop.pause(1);
}

// Ends the run two seconds after the link is ready, or at 60 s.
Task endWhenReady(System& system, link::Connection& connection) {
  while (!connection.ready() && system.clock().now() < 60) co_await system.loop.pause(0.25);
  co_await system.loop.pause(2);
  system.loop.stop();
}

struct LinkManager : ::testing::Test {
  testing::TemporaryWorkingDirectory directory;
  testing::SimWorld world;

  void run() {
    testing::layOutWorkingDirectory(directory);
    ASSERT_EQ(runTarvelo(world.devices(), world.clock, ControlTasks{idle, idle, endWhenReady}), 0);
  }

  // The lines printed between "Connecting to ..." and the first line after the records.
  std::vector<std::string> recordLines() const {
    auto lines = world.console.texts();
    auto start = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("Connecting");
    });
    std::vector<std::string> kept;
    for (auto line = start + (start != lines.end()); line != lines.end(); ++line) {
      if (!line->starts_with("Service Name: ") && !line->starts_with("Host: ") &&
          !line->starts_with("Protocol: ") && !line->starts_with("Port (PSM): "))
        break;
      kept.push_back(*line);
    }
    return kept;
  }
};

struct ServiceCase {
  std::string name;
  std::vector<link::ServiceRecord> records;
  int channel;  // the RFCOMM channel the link must use, the one the car listens on
};

class LinkManagerServices : public LinkManager,
                            public ::testing::WithParamInterface<ServiceCase> {};

// Whatever records the car offers, the frames reach its serial port, and each record is listed
// once with its four lines although all ten searches return it.
TEST_P(LinkManagerServices, ConnectsToTheCarsSerialPort) {
  const ServiceCase& service = GetParam();
  auto& car = world.radio.addCar("Tarvelo", kAddress, service.records);
  world.console.type("Tarvelo");
  run();

  ASSERT_EQ(car.serialChannel(), service.channel);  // the simulated car agrees
  EXPECT_EQ(car.connectedProtocol(), link::Protocol::Rfcomm);
  EXPECT_EQ(car.connectedPort(), service.channel);
  EXPECT_THAT(car.frames(), ElementsAreArray({link::fengmingqiStr}));
  std::vector<std::string> expected;
  for (const auto& record : service.records) {
    expected.push_back("Service Name: " + record.name);
    expected.push_back("Host: " + record.host);
    expected.push_back("Protocol: " + record.protocol);
    expected.push_back("Port (PSM): " + std::to_string(record.port));
  }
  EXPECT_EQ(recordLines(), expected);
  EXPECT_THAT(world.console.texts(),
              ::testing::Not(::testing::Contains(HasSubstr("蓝牙连接失败"))));
}

const link::ServiceRecord kControlL2cap{"Control", kAddress, "L2CAP", 25};
const link::ServiceRecord kNoPort{"Unknown", kAddress, "", 0};

INSTANTIATE_TEST_SUITE_P(
    Records, LinkManagerServices,
    ::testing::Values(
        ServiceCase{"serial_port_on_channel_1", {sim::serialPortService(kAddress)}, 1},
        ServiceCase{"serial_port_on_channel_3", {sim::serialPortService(kAddress, 3)}, 3},
        ServiceCase{"l2cap_record_last", {sim::serialPortService(kAddress, 5), kControlL2cap}, 5},
        ServiceCase{"l2cap_record_only", {kControlL2cap}, 1},
        ServiceCase{"records_without_ports", {kNoPort}, 1}, ServiceCase{"no_records", {}, 1}),
    [](const auto& info) { return info.param.name; });

// The test above means something only because the simulated car, as a real one, refuses what is
// not its serial port.
TEST(VirtualCar, AcceptsItsSerialPortAndItsSdpServerOnly) {
  sim::VirtualCar car("Tarvelo", kAddress, {sim::serialPortService(kAddress, 2), kControlL2cap});
  EXPECT_THROW(car.acceptConnect(link::Protocol::Rfcomm, 1), link::RadioError);
  EXPECT_THROW(car.acceptConnect(link::Protocol::L2cap, 25), link::RadioError);
  EXPECT_TRUE(car.acceptConnect(link::Protocol::Rfcomm, 2));
  EXPECT_FALSE(car.acceptConnect(link::Protocol::L2cap, 1));  // the SDP server
}

TEST_F(LinkManager, TheCarsNameCannotDriveTheTerminalWhenConnecting) {
  const std::string name =
      "Car\x1b]0;owned\x07 \xc2\x9b"
      "2J \xff 小车";
  auto& car = world.radio.addCar(name, kAddress, {sim::serialPortService(kAddress)});
  world.console.type(name);
  run();
  const std::string shown = "Car\\x1b]0;owned\\x07 \\x9b2J \\xff 小车";
  EXPECT_GE(world.console.timeOf("Connecting to " + shown), 0);
  EXPECT_GE(world.console.timeOf("Connected to " + shown), 0);
  EXPECT_EQ(world.console.timeOf("Connecting to " + name), -1);
  EXPECT_EQ(world.console.timeOf("Connected to " + name), -1);
  EXPECT_THAT(car.frames(), ElementsAreArray({link::fengmingqiStr}));
}

// Two cars of one name: an address typed at the prompt, in either letter case, picks one; an
// address no device has is not found, as a name would not be.
TEST_F(LinkManager, ATypedAddressPicksOneOfTwoCarsOfOneName) {
  auto& first = world.radio.addCar("Tarvelo", kAddress, {sim::serialPortService(kAddress)});
  auto& second = world.radio.addCar("Tarvelo", "33:33:33:33:33:3A",
                                    {sim::serialPortService("33:33:33:33:33:3A")});
  world.console.type("44:44:44:44:44:44");
  world.console.type("33:33:33:33:33:3a");
  run();
  EXPECT_TRUE(first.frames().empty());
  EXPECT_THAT(second.frames(), ElementsAreArray({link::fengmingqiStr}));
  const auto lines = world.console.texts();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "未找到小车蓝牙设备，请检查小车是否打开或者是否插上蓝牙后重新运行程序"),
            1);
  EXPECT_GE(world.console.timeOf("智能小车蓝牙编号：33:33:33:33:33:3a"), 0);
  EXPECT_GE(world.console.timeOf("Connecting to Tarvelo"), 0);
  EXPECT_EQ(world.console.errors(), "");
}

// ---- Pairing: a car module that asks for a PIN refuses the service search and the connect
// until it is paired.

struct PinCase {
  std::string name;
  std::string carPin;
  std::string configuredPin;  // [car] pin in Config.ini; empty: not set
  std::vector<std::string> offered;
  bool drives;
};

class LinkManagerPairing : public LinkManager, public ::testing::WithParamInterface<PinCase> {};

TEST_P(LinkManagerPairing, OffersTheConfiguredOrTheUsualPins) {
  const PinCase& pin = GetParam();
  auto& car = world.radio.addCar("Tarvelo", kAddress, {sim::serialPortService(kAddress)});
  car.askForPin(pin.carPin);
  world.console.type("Tarvelo");
  testing::layOutWorkingDirectory(
      directory, "gesture",
      pin.configuredPin.empty() ? "" : "[car]\npin = " + pin.configuredPin + "\n");
  // A refused car leads back to the prompt, where the end of input ends the run.
  ASSERT_EQ(runTarvelo(world.devices(), world.clock, ControlTasks{idle, idle, endWhenReady}),
            pin.drives ? 0 : kDeadEndStatus);

  EXPECT_EQ(world.radio.pinsOffered(), pin.offered);
  const std::string console = ::testing::PrintToString(world.console.texts());
  if (pin.drives) {
    EXPECT_TRUE(car.paired());
    EXPECT_THAT(car.frames(), ElementsAreArray({link::fengmingqiStr}));
    EXPECT_EQ(recordLines().size(), 4u);  // the service search ran once paired
    EXPECT_EQ(world.console.errors(), "");
  } else {
    EXPECT_FALSE(car.paired());
    EXPECT_TRUE(car.frames().empty());
    EXPECT_THAT(console, HasSubstr("蓝牙连接失败：[Errno 13] Permission denied"));
    EXPECT_THAT(world.console.errors(),
                HasSubstr("pairing with Tarvelo (" + std::string(kAddress) + "): "));
    EXPECT_THAT(world.console.errors(), HasSubstr("under [car] in Config.ini"));
    // Back to the prompt, as after any refused link, rather than ending the link manager.
    EXPECT_EQ(world.console.prompts().size(), 2u);
  }
  // The PIN goes nowhere but to the car.
  if (!pin.configuredPin.empty()) {
    EXPECT_THAT(console, ::testing::Not(HasSubstr(pin.configuredPin)));
    EXPECT_THAT(world.console.errors(), ::testing::Not(HasSubstr(pin.configuredPin)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pins, LinkManagerPairing,
    ::testing::Values(PinCase{"usual_1234", "1234", "", {"1234"}, true},
                      PinCase{"usual_0000_after_1234", "0000", "", {"1234", "0000"}, true},
                      PinCase{"configured", "8642", "8642", {"8642"}, true},
                      PinCase{"neither_usual_one", "8642", "", {"1234", "0000"}, false},
                      PinCase{"configured_wrong", "1234", "97531", {"97531"}, false},
                      PinCase{"configured_too_long", "1234", "12345678901234567", {}, false}),
    [](const auto& info) { return info.param.name; });

// A PIN mended in Config.ini while the program waits at the prompt is taken at the next
// selection, in the same run.
TEST_F(LinkManager, APinMendedAfterARefusalPairsAtTheNextSelection) {
  auto& car = world.radio.addCar("Tarvelo", kAddress, {sim::serialPortService(kAddress)});
  car.askForPin("1234");
  world.console.type("Tarvelo");
  world.console.type("Tarvelo");
  world.onLine("Bluetooh LE hardware warming up...", [&](int seen) {
    if (seen == 2) directory.write("Config.ini", std::string(kConfig) + "[car]\npin = 1234\n");
  });
  directory.write("Config.ini", std::string(kConfig) + "[car]\npin = 4321\n");
  ASSERT_EQ(runTarvelo(world.devices(), world.clock, ControlTasks{idle, idle, endWhenReady}), 0);
  EXPECT_EQ(world.radio.pinsOffered(), (std::vector<std::string>{"4321", "1234"}));
  EXPECT_THAT(car.frames(), ElementsAreArray({link::fengmingqiStr}));
  EXPECT_THAT(world.console.errors(), HasSubstr("the car refused the PIN set under [car]"));
}

// Once paired, later selections ask for nothing: the bond is the system's, not the run's.
TEST_F(LinkManager, APairedCarIsNotPairedAgain) {
  auto& car = world.radio.addCar("Tarvelo", kAddress, {sim::serialPortService(kAddress)});
  car.askForPin("1234");
  ASSERT_EQ(car.pairWith("1234"), link::PairingResult::Paired);
  world.console.type("Tarvelo");
  run();
  EXPECT_EQ(world.radio.pairings(), 0);
  EXPECT_THAT(car.frames(), ElementsAreArray({link::fengmingqiStr}));
}

// The console of a run that pairs is the console of a run with a car that asks for nothing.
TEST(LinkManagerConsole, PairingAddsNothingToTheConsole) {
  auto consoleOf = [](bool pin) {
    testing::TemporaryWorkingDirectory directory;
    testing::SimWorld world;
    auto& car = world.radio.addCar("Tarvelo", kAddress, {sim::serialPortService(kAddress)});
    if (pin) car.askForPin("1234");
    world.console.type("Tarvelo");
    testing::layOutWorkingDirectory(directory);
    EXPECT_EQ(runTarvelo(world.devices(), world.clock, ControlTasks{idle, idle, endWhenReady}), 0);
    EXPECT_EQ(world.console.errors(), "");
    return world.console.texts();
  };
  EXPECT_EQ(consoleOf(true), consoleOf(false));
}

// A module that answers no pairing but takes links all the same is driven, with the console
// and the error stream of any run: the pairing's failure matters only when the link fails.
TEST_F(LinkManager, ACarThatTakesLinksWithoutPairingIsDrivenWithoutAWord) {
  auto& car = world.radio.addCar("Tarvelo", kAddress, {sim::serialPortService(kAddress)});
  car.refusePairing();
  world.console.type("Tarvelo");
  run();
  EXPECT_EQ(world.radio.pinsOffered(), (std::vector<std::string>{"1234", "0000"}));
  EXPECT_THAT(car.frames(), ElementsAreArray({link::fengmingqiStr}));
  EXPECT_EQ(recordLines().size(), 4u);
  EXPECT_EQ(world.console.errors(), "");
}

// Without bluetoothd the link is made as it comes, and the error stream says so once.
TEST_F(LinkManager, WithoutAPairingServiceTheLinkIsMadeAndThatIsSaidOnce) {
  world.radio.withoutPairingService();
  auto& car = world.radio.addCar("Tarvelo", kAddress, {sim::serialPortService(kAddress)});
  car.switchOn(false);
  world.console.type("Tarvelo");
  world.console.type("Tarvelo");
  world.onLine("Bluetooh LE hardware warming up...", [&](int seen) {
    if (seen == 2) car.switchOn(true);
  });
  run();
  EXPECT_THAT(car.frames(), ElementsAreArray({link::fengmingqiStr}));
  const std::string errors = world.console.errors();
  EXPECT_THAT(errors, HasSubstr("cannot pair, as bluetoothd does not run"));
  EXPECT_EQ(errors.find("cannot pair"), errors.rfind("cannot pair"));
}

}  // namespace
}  // namespace tarvelo
