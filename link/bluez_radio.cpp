/*
 * Implements the radio on libbluetooth and the kernel's Bluetooth sockets, turning failed system
 * calls into RadioError with the errno number and its text. Listing adapters, inquiring and
 * searching services are each self-contained: the call opens its own handle, blocks until it has
 * an answer, copies the result into plain structs and releases the C library's memory. A
 * connection instead lives in a socket object that the caller owns, created unconnected, then
 * connected, written to and closed.
 */
#include "link/bluez_radio.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>
#include <bluetooth/l2cap.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "link/sdp_record.h"

namespace tarvelo::link {
namespace {

// The inquiry blocks its caller for up to 8 x 1.28 = 10.24 s, before the name lookups that follow
// it.
constexpr int kInquiryLength = 8;  // in units of 1.28 s
constexpr int kMaxResponses = 255;

std::string describeErrno(int error) {
  return "[Errno " + std::to_string(error) + "] " + std::strerror(error);
}

[[noreturn]] void failWithErrno(const std::string& what) {
  throw RadioError(what + ": " + describeErrno(errno));
}

// Throws for malformed text, so a bad address fails here before a connect or a service search is
// tried. The 17 characters are six pairs of hex digits and five colons.
bdaddr_t parseAddress(const std::string& address) {
  bdaddr_t parsed{};
  if (address.size() != 17 || str2ba(address.c_str(), &parsed) < 0)
    throw RadioError("invalid Bluetooth address: " + address);
  return parsed;
}

std::string formatAddress(const bdaddr_t& address) {
  // 17 characters of address plus the terminating zero that ba2str writes.
  char text[18];
  ba2str(&address, text);
  return text;
}

// Closes its descriptor on every way out of a scope, exceptions included. Keep one holder for each
// descriptor: a copy would close the same number a second time.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Owns one kernel socket whose protocol is fixed at construction. A negative fd_ marks it closed,
// which both send and close test.
class BluezSocket final : public Socket {
 public:
  explicit BluezSocket(Protocol protocol) : protocol_(protocol) {
    // Close-on-exec: a process that a plug-in starts, and that outlives the program, must not
    // keep the car's link open after the program has ended.
    fd_ = protocol == Protocol::Rfcomm
              ? ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM)
              : ::socket(AF_BLUETOOTH, SOCK_SEQPACKET | SOCK_CLOEXEC, BTPROTO_L2CAP);
    if (fd_ < 0) failWithErrno("cannot create a Bluetooth socket");
  }
  ~BluezSocket() override { close(); }

  Protocol protocol() const override { return protocol_; }

  void connect(const std::string& address, int port) override {
    int result;
    if (protocol_ == Protocol::Rfcomm) {
      sockaddr_rc target{};
      target.rc_family = AF_BLUETOOTH;
      target.rc_bdaddr = parseAddress(address);
      target.rc_channel = static_cast<uint8_t>(port);
      result = ::connect(fd_, reinterpret_cast<sockaddr*>(&target), sizeof target);
    } else {
      sockaddr_l2 target{};
      target.l2_family = AF_BLUETOOTH;
      target.l2_bdaddr = parseAddress(address);
      // The kernel expects the PSM in Bluetooth's little-endian order, so htobs swaps the bytes on
      // a big-endian machine: 0x1001 is stored as 01 10. An RFCOMM channel is a single byte and
      // needs no such step.
      target.l2_psm = htobs(static_cast<uint16_t>(port));
      result = ::connect(fd_, reinterpret_cast<sockaddr*>(&target), sizeof target);
    }
    if (result < 0) throw RadioError(describeErrno(errno));
  }

  void send(std::string_view bytes) override {
    if (fd_ < 0) throw RadioError(describeErrno(EBADF));
    // Without MSG_NOSIGNAL, writing to a link that the other side has dropped would raise SIGPIPE
    // and by default end the program. With it the call fails with EPIPE, which reaches the caller
    // as a RadioError.
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0)
      throw RadioError(describeErrno(errno));
  }

  void close() override {
    if (fd_ >= 0) ::close(fd_);
    // Forgetting the number makes a second close, such as the destructor's after an explicit one,
    // do nothing. Otherwise it could close an unrelated descriptor that has since been given the
    // same number.
    fd_ = -1;
  }

 private:
  Protocol protocol_;
  int fd_ = -1;
};

// rfkill's switch of the adapter, in sysfs beside it: /sys/class/bluetooth/hciN/rfkillM/soft and
// hard hold "1" when blocked. An adapter without such a switch is never blocked.
void readRfkill(Adapter& adapter) {
  // With an error code passed, a directory that cannot be opened gives an empty loop instead of an
  // exception, so the adapter's flags stay as they were.
  std::error_code error;
  const std::filesystem::path device = std::filesystem::path("/sys/class/bluetooth") / adapter.name;
  for (const auto& entry : std::filesystem::directory_iterator(device, error)) {
    if (!entry.path().filename().string().starts_with("rfkill")) continue;
    auto blocked = [&](const char* kind) {
      std::ifstream file(entry.path() / kind);
      int value = 0;
      // A file that is missing or holds no number fails the extraction and counts as not blocked.
      return file >> value && value != 0;
    };
    // The flags accumulate, so one blocked switch is enough even if a later entry reads 0.
    adapter.softBlocked = adapter.softBlocked || blocked("soft");
    adapter.hardBlocked = adapter.hardBlocked || blocked("hard");
  }
}

}  // namespace

std::vector<Adapter> BluezRadio::adapters() {
  FileDescriptor control{::socket(AF_BLUETOOTH, SOCK_RAW | SOCK_CLOEXEC, BTPROTO_HCI)};
  if (control.fd < 0) {
    if (errno == EAFNOSUPPORT) throw RadioError("the kernel has no Bluetooth support");
    failWithErrno("cannot ask the Bluetooth stack for its adapters");
  }
  // The request is a count followed by room for that many entries, as hcitool makes it.
  std::vector<hci_dev_req> room(HCI_MAX_DEV + 1);
  // The header with the count is smaller than one entry, so the extra element in the vector makes
  // room for it in front of HCI_MAX_DEV entries.
  auto* list = reinterpret_cast<hci_dev_list_req*>(room.data());
  // Goes in as the capacity and comes back from the ioctl as the number of adapters filled in,
  // which bounds the loop below.
  list->dev_num = HCI_MAX_DEV;
  if (::ioctl(control.fd, HCIGETDEVLIST, list) < 0)
    failWithErrno("cannot list the Bluetooth adapters");
  std::vector<Adapter> found;
  for (int index = 0; index < list->dev_num; ++index) {
    hci_dev_info info{};
    info.dev_id = list->dev_req[index].dev_id;
    if (::ioctl(control.fd, HCIGETDEVINFO, &info) < 0) continue;  // gone meanwhile
    Adapter adapter;
    adapter.name = info.name;
    adapter.address = formatAddress(info.bdaddr);
    adapter.powered = hci_test_bit(HCI_UP, &info.flags);
    readRfkill(adapter);
    found.push_back(adapter);
  }
  return found;
}

std::vector<FoundDevice> BluezRadio::inquire() {
  int deviceId = hci_get_route(nullptr);
  if (deviceId < 0) failWithErrno("no Bluetooth adapter");
  FileDescriptor hci{hci_open_dev(deviceId)};
  if (hci.fd < 0) failWithErrno("cannot open the Bluetooth adapter");

  inquiry_info* responses = nullptr;
  // The null responses pointer makes the library allocate the array. IREQ_CACHE_FLUSH drops the
  // results of earlier inquiries, so a device that has since been switched off is not reported
  // from the cache.
  int count =
      hci_inquiry(deviceId, kInquiryLength, kMaxResponses, nullptr, &responses, IREQ_CACHE_FLUSH);
  // Takes ownership before the count is checked, so the array is freed on the throwing path too.
  std::unique_ptr<inquiry_info, decltype(&bt_free)> owned(responses, &bt_free);
  if (count < 0) failWithErrno("Bluetooth inquiry failed");

  std::vector<FoundDevice> devices;
  for (int i = 0; i < count; ++i) {
    // A Bluetooth name has at most 248 bytes. The zeroed 249th, kept out of the size passed below,
    // terminates even a name of full length.
    char name[249] = {};
    // A device that does not give its name stays in the list with an empty one, so it can still be
    // picked by its address.
    if (hci_read_remote_name(hci.fd, &responses[i].bdaddr, sizeof name - 1, name, 0) < 0)
      name[0] = '\0';
    devices.push_back(FoundDevice{formatAddress(responses[i].bdaddr), name});
  }
  return devices;
}

std::vector<ServiceRecord> BluezRadio::findServices(const std::string& address) {
  bdaddr_t target = parseAddress(address);
  // The all-zero address leaves the choice of the local adapter to the kernel.
  bdaddr_t any{};
  sdp_session_t* session = sdp_connect(&any, &target, SDP_RETRY_IF_BUSY);
  if (session == nullptr) failWithErrno("SDP search of " + address + " failed");
  std::unique_ptr<sdp_session_t, decltype(&sdp_close)> owned(session, &sdp_close);

  uuid_t browseGroup;
  sdp_uuid16_create(&browseGroup, PUBLIC_BROWSE_GROUP);
  // A range request packs the first attribute id into the upper 16 bits and the last into the
  // lower 16: 0x0000 to 0xffff asks for all attributes. It has to be a 32-bit variable, as the
  // list holds only a pointer to it.
  uint32_t range = 0x0000ffff;
  sdp_list_t* search = sdp_list_append(nullptr, &browseGroup);
  sdp_list_t* attributes = sdp_list_append(nullptr, &range);
  sdp_list_t* found = nullptr;
  int result = sdp_service_search_attr_req(session, search, SDP_ATTR_REQ_RANGE, attributes, &found);
  // The null free function releases the list nodes alone; their data are local variables of this
  // function.
  sdp_list_free(search, nullptr);
  sdp_list_free(attributes, nullptr);
  if (result < 0) failWithErrno("SDP search of " + address + " failed");

  std::vector<ServiceRecord> records;
  for (sdp_list_t* item = found; item != nullptr; item = item->next) {
    auto* record = static_cast<sdp_record_t*>(item->data);
    // Copies what is needed out of the record, which is freed right after; the list nodes follow
    // once the loop is done.
    records.push_back(describeServiceRecord(record, address));
    sdp_record_free(record);
  }
  sdp_list_free(found, nullptr);
  return records;
}

// RFCOMM takes precedence over L2CAP, as it rides on it.
ServiceRecord describeServiceRecord(sdp_record_t* record, const std::string& host) {
  ServiceRecord result;
  result.host = host;
  char name[256] = {};
  if (sdp_get_service_name(record, name, sizeof name - 1) == 0) result.name = name;

  sdp_list_t* protocols = nullptr;
  if (sdp_get_access_protos(record, &protocols) == 0) {
    // A protocol that is absent or has no port gives 0. A serial port listing L2CAP without a PSM
    // and RFCOMM with channel 1 becomes "RFCOMM", 1; a record with only L2CAP on PSM 1 becomes
    // "L2CAP", 1. With neither, protocol and port keep their initial values.
    int channel = sdp_get_proto_port(protocols, RFCOMM_UUID);
    int psm = sdp_get_proto_port(protocols, L2CAP_UUID);
    if (channel > 0) {
      result.protocol = "RFCOMM";
      result.port = channel;
    } else if (psm > 0) {
      result.protocol = "L2CAP";
      result.port = psm;
    }
    // The result is a list of lists. Both levels of nodes are freed here, but the data they point
    // to belong to the record, hence the null free functions.
    for (sdp_list_t* item = protocols; item != nullptr; item = item->next)
      sdp_list_free(static_cast<sdp_list_t*>(item->data), nullptr);
    sdp_list_free(protocols, nullptr);
  }
  return result;
}

std::unique_ptr<Socket> BluezRadio::openSocket(Protocol protocol) {
  return std::make_unique<BluezSocket>(protocol);
}

// The adapter the inquiry and the sockets use: the first one up.

}  // namespace tarvelo::link
