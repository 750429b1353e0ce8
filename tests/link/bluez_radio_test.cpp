// The real radio on a machine without Bluetooth: everything fails cleanly, with a description;
// and the records of an SDP search as BlueZ's library holds them.
#include "link/bluez_radio.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/dead_end.h"
#include "app/startup.h"
#include "link/sdp_record.h"
#include "support/sim_world.h"
#include "support/working_directory.h"

namespace tarvelo {
namespace {

using ::testing::HasSubstr;

bool kernelHasBluetooth() {
  int fd = ::socket(AF_BLUETOOTH, SOCK_STREAM, 3 /* RFCOMM */);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

class BluezRadioWithoutBluetooth : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kernelHasBluetooth()) GTEST_SKIP() << "this machine has Bluetooth";
  }
  link::BluezRadio radio;
};

TEST_F(BluezRadioWithoutBluetooth, EveryOperationFailsWithADescription) {
  try {
    radio.inquire();
    FAIL() << "the inquiry should fail";
  } catch (const link::RadioError& error) {
    EXPECT_THAT(error.what(), HasSubstr("no Bluetooth adapter"));
  }
  EXPECT_THROW(radio.openSocket(link::Protocol::Rfcomm), link::RadioError);
  EXPECT_THROW(radio.openSocket(link::Protocol::L2cap), link::RadioError);
  EXPECT_THROW(radio.findServices("not an address"), link::RadioError);
}

Task stopAt(System& system, double at) {
  co_await system.loop.pause(at);
  system.loop.stop();
}

Task idle(System& system, link::Connection&) {
  while (true) co_await system.loop.pause(1);
}

// The link manager ends at the inquiry, and with it the run, which says what the doctor says of
// a kernel without Bluetooth.
TEST_F(BluezRadioWithoutBluetooth, EndsTheRunWithTheDoctorsMend) {
  testing::TemporaryWorkingDirectory directory;
  testing::layOutWorkingDirectory(directory);
  testing::SimWorld world;
  Devices devices = world.devices();
  Devices real{devices.console, radio,        devices.pairing,   devices.cameras,
               devices.preview, devices.wifi, devices.microphone};
  ControlTasks tasks{idle, idle,
                     [](System& system, link::Connection&) { return stopAt(system, 5); }};
  EXPECT_EQ(runTarvelo(real, world.clock, tasks), kDeadEndStatus);
  EXPECT_THAT(world.console.texts(),
              ::testing::ElementsAre("开始启动小车：", "小车启动", "Starting connection manager.",
                                     "Bluetooh LE hardware warming up..."));
  // The kernel's refusal is EAFNOSUPPORT where it lacks Bluetooth, another errno in a sandbox.
  EXPECT_THAT(world.console.errors(),
              ::testing::StartsWith("link manager: no Bluetooth adapter: [Errno "));
  EXPECT_THAT(world.console.errors(),
              HasSubstr("\ntarvelo: no link to the car can be made, so the run ends: "));
  EXPECT_THAT(world.console.errors(),
              ::testing::EndsWith(": load the kernel's Bluetooth modules (`sudo modprobe btusb`), "
                                  "or use a computer whose kernel has Bluetooth; then run tarvelo "
                                  "again\n"));
  EXPECT_DOUBLE_EQ(world.clock.now(), 0.5);
}

// A record as a search returns it: built with BlueZ's own library, then turned into the bytes an
// SDP server sends and read back from them. Its protocol descriptor list holds one sequence per
// protocol layer, each a protocol UUID and, where the layer has one, its port.
struct BuiltRecord {
  sdp_record_t* record = nullptr;

  // layers: {protocol UUID, port or -1 for none}; RFCOMM ports are 8 bits, L2CAP's 16.
  BuiltRecord(const char* name, std::vector<std::pair<int, int>> layers) {
    sdp_record_t* built = sdp_record_alloc();
    build(built, name, layers);
    sdp_buf_t bytes{};
    if (sdp_gen_record_pdu(built, &bytes) < 0) throw std::runtime_error("sdp_gen_record_pdu");
    int scanned = 0;
    record = sdp_extract_pdu(bytes.data, static_cast<int>(bytes.data_size), &scanned);
    std::free(bytes.data);
    sdp_record_free(built);
    if (record == nullptr) throw std::runtime_error("sdp_extract_pdu");
  }
  ~BuiltRecord() { sdp_record_free(record); }

  static void build(sdp_record_t* record, const char* name,
                    const std::vector<std::pair<int, int>>& layers) {
    if (name != nullptr) sdp_set_info_attr(record, name, nullptr, nullptr);
    if (layers.empty()) return;
    std::vector<uuid_t> uuids(layers.size());
    std::vector<sdp_data_t*> ports;
    std::vector<sdp_list_t*> sequences;
    sdp_list_t* protocols = nullptr;
    for (std::size_t i = 0; i < layers.size(); ++i) {
      sdp_uuid16_create(&uuids[i], static_cast<uint16_t>(layers[i].first));
      sdp_list_t* sequence = sdp_list_append(nullptr, &uuids[i]);
      if (layers[i].second >= 0) {
        uint8_t channel = static_cast<uint8_t>(layers[i].second);
        uint16_t psm = static_cast<uint16_t>(layers[i].second);
        ports.push_back(layers[i].first == RFCOMM_UUID ? sdp_data_alloc(SDP_UINT8, &channel)
                                                       : sdp_data_alloc(SDP_UINT16, &psm));
        sdp_list_append(sequence, ports.back());
      }
      sequences.push_back(sequence);
      protocols = sdp_list_append(protocols, sequence);
    }
    sdp_list_t* access = sdp_list_append(nullptr, protocols);
    sdp_set_access_protos(record, access);  // copies what it is given
    sdp_list_free(access, nullptr);
    sdp_list_free(protocols, nullptr);
    for (auto* sequence : sequences) sdp_list_free(sequence, nullptr);
    for (auto* port : ports) sdp_data_free(port);
  }
};

TEST(DescribeServiceRecord, TakesTheRfcommChannelFromTheProtocolDescriptorList) {
  const std::string host = "22:22:22:22:22:22";
  EXPECT_EQ(link::describeServiceRecord(
                BuiltRecord("SerialPort", {{L2CAP_UUID, -1}, {RFCOMM_UUID, 3}}).record, host),
            (link::ServiceRecord{"SerialPort", host, "RFCOMM", 3}));
  EXPECT_EQ(
      link::describeServiceRecord(BuiltRecord("Control", {{L2CAP_UUID, 0x1001}}).record, host),
      (link::ServiceRecord{"Control", host, "L2CAP", 0x1001}));
  EXPECT_EQ(link::describeServiceRecord(
                BuiltRecord("Both", {{L2CAP_UUID, 3}, {RFCOMM_UUID, 12}}).record, host),
            (link::ServiceRecord{"Both", host, "RFCOMM", 12}));
  EXPECT_EQ(link::describeServiceRecord(BuiltRecord(nullptr, {}).record, host),
            (link::ServiceRecord{"", host, "", 0}));
}

}  // namespace
}  // namespace tarvelo
