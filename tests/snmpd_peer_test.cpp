// The query against Debian's Net-SNMP agent, checked against Net-SNMP's own
// reader.
#include <gtest/gtest.h>

#include "engine/query.h"
#include "helpers/snmpd.h"
#include "helpers/snmpd_suite.h"
#include "ups/catalogue.h"

namespace upsprobe {
namespace {

using namespace std::chrono_literals;
using testing::Snmpd;
using V = ber::Value;

// Objects of each type at the edges the text conversion cares about, in
// the experimental arc where they stand in no one's way.
const char* const kGauge50 = "1.3.6.1.3.1.1.0";
const char* const kGauge0 = "1.3.6.1.3.1.2.0";
const char* const kTicks = "1.3.6.1.3.1.3.0";
const char* const kTicksOver2To31 = "1.3.6.1.3.1.4.0";
const char* const kNegativeInteger = "1.3.6.1.3.1.5.0";
const char* const kStringWithSpace = "1.3.6.1.3.1.6.0";
const char* const kSysName = "1.3.6.1.2.1.1.5.0";      // snmpd's own: the host's name
const char* const kSysObjectId = "1.3.6.1.2.1.1.2.0";  // snmpd's own OBJECT IDENTIFIER

class SnmpdPeer : public testing::SnmpdSuite<SnmpdPeer> {
 public:
  static std::unique_ptr<Snmpd> StartAgent() {
    return std::make_unique<Snmpd>(
        std::map<std::string, V>{{kGauge50, V::Gauge32(50)},
                                 {kGauge0, V::Gauge32(0)},
                                 {kTicks, V::TimeTicks(372000)},
                                 {kTicksOver2To31, V::TimeTicks(3000000000u)},
                                 {kNegativeInteger, V::Integer(-5)},
                                 {kStringWithSpace, V::OctetString("9 8")}});
  }

 protected:
  std::string Query(const std::string& oid) const {
    return QuerySNMPValue({oid, kCommunity, agent_->address()}, agent_->port(), 5s);
  }
};

TEST_F(SnmpdPeer, ReadsWhatSnmpgetReads) {
  for (const char* oid : {kSysName, kGauge50, kGauge0, kTicks, kTicksOver2To31, kNegativeInteger,
                          kStringWithSpace, kSysObjectId}) {
    std::string error;
    const auto reference = agent_->SnmpGet(oid, &error);
    ASSERT_TRUE(reference) << oid << ": " << error;
    EXPECT_EQ(Query(oid), *reference) << oid;
  }
  EXPECT_EQ(Query(kGauge0), "0");
  EXPECT_EQ(Query(kTicksOver2To31), "3000000000");
  EXPECT_EQ(Query(kNegativeInteger), "-5");
  EXPECT_EQ(Query(kStringWithSpace), "9 8");
}

TEST_F(SnmpdPeer, MissingObjectAndWrongCommunityGiveTheEmptyText) {
  const char* const missing = "1.3.6.1.3.1.9.0";
  EXPECT_FALSE(agent_->SnmpGet(missing));
  EXPECT_EQ(Query(missing), "");
  EXPECT_EQ(QuerySNMPValue({kSysName, "public", agent_->address()}, agent_->port(), 300ms), "");
}

}  // namespace
}  // namespace upsprobe
