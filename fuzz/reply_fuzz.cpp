// Feeds arbitrary datagrams to the reply and request decoders and to the
// peeks that find a reply's request: none may crash, read out of bounds or
// hang, whatever arrives.
#include <cstddef>
#include <cstdint>

#include "snmp/ber.h"
#include "snmp/v3.h"
#include "ups/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const upsprobe::ber::ByteView datagram(data, size);
  for (const auto& row : upsprobe::kReadings) (void)upsprobe::ber::DecodeReply(datagram, row.oid);
  (void)upsprobe::ber::DecodeRequest(datagram);
  (void)upsprobe::ber::PeekRequestId(datagram);
  (void)upsprobe::v3::PeekMsgId(datagram);
  return 0;
}
