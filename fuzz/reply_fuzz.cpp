// Feeds arbitrary datagrams to the reply and request decoders: neither may
// crash, read out of bounds or hang, whatever arrives.
#include <cstddef>
#include <cstdint>

#include "probe/probe.h"
#include "snmp/ber.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const upsprobe::ber::ByteView datagram(data, size);
  for (const auto& row : upsprobe::kReadings) (void)upsprobe::ber::DecodeReply(datagram, row.oid);
  (void)upsprobe::ber::DecodeRequest(datagram);
  return 0;
}
