#pragma once

#include <bluetooth/bluetooth.h>
#include <bluetooth/sdp.h>

#include <string>

#include "link/radio.h"

namespace tarvelo::link {

// One record of an SDP search as the link lists it: its service name, and the protocol and port
// its protocol descriptor list gives (the RFCOMM channel when it rides on RFCOMM, otherwise the
// L2CAP PSM; no protocol and port 0 when the list names neither).
ServiceRecord describeServiceRecord(sdp_record_t* record, const std::string& host);

}  // namespace tarvelo::link
