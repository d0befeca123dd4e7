// The BER codec against golden datagrams.
#include "snmp/ber.h"

#include <gtest/gtest.h>

#include "helpers/hex.h"
#include "snmp/ber_reader.h"

namespace upsprobe::ber {
namespace {

using testing::Hex;
using testing::ToHex;

struct OidCase {
  const char* dotted;
  const char* encoded;
};

TEST(EncodeOid, WritesArcsInBase128) {
  const OidCase cases[] = {
      {"1.3.6.1.2.1.1.5.0", "2B 06 01 02 01 01 05 00"},
      {"1.3.6.1.4.1.318.1.1.1.2.2.3.0", "2B 06 01 04 01 82 3E 01 01 01 02 02 03 00"},
      {"1.3.127.128", "2B 7F 81 00"},
      {"1.3.16384", "2B 81 80 00"},
      {"1.3.4294967295", "2B 8F FF FF FF 7F"},
      {"1.3.000000000005", "2B 05"},
      {"2.999", "88 37"},  // 80 + 999 in two octets
      // A part that is not a 32-bit decimal number counts as 0.
      {"1.3.x.5", "2B 00 05"},
      {"1.3.-1", "2B 00"},
      {"1.3.4294967296", "2B 00"},
      {"1.3..7", "2B 00 07"},
      {"1", "28"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToHex(EncodeOid(c.dotted)), c.encoded) << c.dotted;
  }
}

TEST(EncodeGetRequest, SysNameRequestIsExact) {
  const auto expected = Hex(R"(
    30 26                                  # message SEQUENCE, 38 octets
       02 01 00                            # version 0 (SNMPv1)
       04 06 6D 69 72 6B 6F 74             # community "mirkot"
       A0 19                               # GetRequest-PDU, 25 octets
          02 01 00                         # request-id 0
          02 01 00                         # error-status 0
          02 01 00                         # error-index 0
          30 0E                            # variable-bindings
             30 0C                         # binding
                06 08 2B 06 01 02 01 01 05 00   # 1.3.6.1.2.1.1.5.0
                04 00                      # empty OCTET STRING
  )");
  EXPECT_EQ(ToHex(EncodeGetRequest("1.3.6.1.2.1.1.5.0", "mirkot")), ToHex(expected));
}

TEST(EncodeGetRequest, LongCommunityUsesLongFormLengths) {
  const std::string community(200, 'c');
  const auto request = EncodeGetRequest("1.3.6.1.2.1.1.5.0", community);
  // 3 (version) + 3 + 200 (community) + 27 (PDU) = 233 = 0xE9.
  ASSERT_EQ(request.size(), 3u + 233u);
  EXPECT_EQ(ToHex({request.begin(), request.begin() + 9}), "30 81 E9 02 01 00 04 81 C8");
}

TEST(EncodeInteger, IsMinimalTwosComplement) {
  EXPECT_EQ(ToHex(EncodeInteger(0)), "00");
  EXPECT_EQ(ToHex(EncodeInteger(127)), "7F");
  EXPECT_EQ(ToHex(EncodeInteger(128)), "00 80");
  EXPECT_EQ(ToHex(EncodeInteger(-1)), "FF");
  EXPECT_EQ(ToHex(EncodeInteger(-129)), "FF 7F");
  EXPECT_EQ(ToHex(EncodeUnsigned32(4294967295u)), "00 FF FF FF FF");
}

// A GetResponse for one binding of `oid` to the element `value`.
Bytes Reply(const Bytes& value, std::string_view oid = "1.3.6.1.2.1.1.5.0",
            std::uint8_t errorStatus = 0) {
  Bytes binding;
  AppendElement(binding, tag::kObjectIdentifier, EncodeOid(oid));
  binding.insert(binding.end(), value.begin(), value.end());
  Bytes list;
  AppendElement(list, tag::kSequence, binding);
  Bytes pdu = Hex("02 01 00 02 01");
  pdu.push_back(errorStatus);
  pdu.insert(pdu.end(), {0x02, 0x01, 0x00});
  AppendElement(pdu, tag::kSequence, list);
  Bytes body = Hex("02 01 00 04 06 6D 69 72 6B 6F 74");
  AppendElement(body, tag::kGetResponse, pdu);
  Bytes message;
  AppendElement(message, tag::kSequence, body);
  return message;
}

struct ValueCase {
  const char* name;
  const char* element;              // the value's whole TLV, hex
  std::optional<std::string> text;  // empty optional: the reply fails
};

TEST(DecodeReplyValue, ValueTextByType) {
  using namespace std::string_literals;
  const ValueCase cases[] = {
      {"string", "04 07 75 70 73 2D 6C 61 62", "ups-lab"},
      {"string keeps spaces, high and zero octets", "04 05 20 E4 00 FF 20", " \xE4\0\xFF "s},
      {"empty string", "04 00", ""},
      {"opaque", "44 02 00 01", "\0\x01"s},
      {"integer zero", "02 01 00", "0"},
      {"integer negative", "02 01 FF", "-1"},
      {"integer -128", "02 01 80", "-128"},
      {"integer 128", "02 02 00 80", "128"},
      {"integer 64-bit max", "02 08 7F FF FF FF FF FF FF FF", "9223372036854775807"},
      {"integer over 64 bits", "02 09 00 80 00 00 00 00 00 00 00", std::nullopt},
      {"integer without octets", "02 00", std::nullopt},
      {"gauge zero", "42 01 00", "0"},
      {"gauge 2^32-1", "42 05 00 FF FF FF FF", "4294967295"},
      {"gauge over 32 bits", "42 05 01 00 00 00 00", std::nullopt},
      {"timeticks 2^31", "43 05 00 80 00 00 00", "2147483648"},
      {"timeticks 2^31 without its zero octet", "43 04 80 00 00 00", "2147483648"},
      {"counter", "41 02 01 2C", "300"},
      {"ip address", "40 04 C0 A8 01 FE", "192.168.1.254"},
      {"object identifier", "06 03 2B 06 01", "1.3.6.1"},
      {"object identifier, arc 2", "06 02 88 37", "2.999"},
      {"object identifier cut mid-arc", "06 02 2B 86", std::nullopt},
      {"object identifier with padding", "06 03 2B 80 01", std::nullopt},
      {"null", "05 00", ""},
      {"noSuchObject (SNMPv2)", "80 00", ""},
      {"counter64 (SNMPv2)", "46 01 05", ""},
      {"high tag number", "5F 81 00 01 07", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeReplyValue(Reply(Hex(c.element)), "1.3.6.1.2.1.1.5.0"), c.text) << c.name;
  }
}

TEST(DecodeReplyValue, GoldenSysNameReply) {
  const auto reply = Hex(R"(
    30 2D
       02 01 00
       04 06 6D 69 72 6B 6F 74
       A2 20
          02 01 00
          02 01 00
          02 01 00
          30 15
             30 13
                06 08 2B 06 01 02 01 01 05 00
                04 07 75 70 73 2D 6C 61 62        # "ups-lab"
  )");
  EXPECT_EQ(DecodeReplyValue(reply, "1.3.6.1.2.1.1.5.0"), "ups-lab");
  // Only a name equal as dotted text matches.
  EXPECT_EQ(DecodeReplyValue(reply, "1.3.6.1.2.1.1.5"), "");
  EXPECT_EQ(DecodeReplyValue(reply, "1.3.6.1.2.1.1.5.0.0"), "");

  // Every cut of the datagram is a failure, never a read past its end.
  for (std::size_t size = 0; size < reply.size(); ++size) {
    EXPECT_EQ(DecodeReplyValue({reply.data(), size}, "1.3.6.1.2.1.1.5.0"), std::nullopt)
        << "cut to " << size << " octets";
  }
}

TEST(DecodeReplyValue, Failures) {
  const auto value = Hex("04 01 41");
  EXPECT_EQ(DecodeReplyValue({}, "1.3"), std::nullopt) << "empty datagram";
  EXPECT_EQ(DecodeReplyValue(Reply(value, "1.3.6.1.2.1.1.5.0", 2), "1.3.6.1.2.1.1.5.0"),
            std::nullopt)
      << "noSuchName";
  EXPECT_EQ(DecodeReplyValue(Reply(value, "1.3.6.1.2.1.1.5.0", 5), "1.3.6.1.2.1.1.5.0"),
            std::nullopt)
      << "genErr";

  auto outerTooLong = Reply(value);
  outerTooLong[1] = static_cast<std::uint8_t>(outerTooLong[1] + 1);
  EXPECT_EQ(DecodeReplyValue(outerTooLong, "1.3.6.1.2.1.1.5.0"), std::nullopt);

  auto valueTooLong = Reply(value);
  valueTooLong[valueTooLong.size() - 2] = 0x7F;  // the string's length
  EXPECT_EQ(DecodeReplyValue(valueTooLong, "1.3.6.1.2.1.1.5.0"), std::nullopt);

  auto hugeLength = Reply(value);
  hugeLength[hugeLength.size() - 2] = 0x88;  // 8 length octets that are not there
  EXPECT_EQ(DecodeReplyValue(hugeLength, "1.3.6.1.2.1.1.5.0"), std::nullopt);

  auto indefinite = Reply(value);
  indefinite[1] = 0x80;
  EXPECT_EQ(DecodeReplyValue(indefinite, "1.3.6.1.2.1.1.5.0"), std::nullopt);

  auto notAPdu = Reply(value);
  notAPdu[13] = 0x30;  // the PDU's identifier
  EXPECT_EQ(DecodeReplyValue(notAPdu, "1.3.6.1.2.1.1.5.0"), std::nullopt);
}

TEST(DecodeReplyValue, Bindings) {
  const auto sysName = Hex("30 0F 06 08 2B 06 01 02 01 01 05 00 04 03 75 70 73");
  const auto other = Hex("30 0F 06 08 2B 06 01 02 01 01 06 00 04 03 6C 61 62");
  const auto secondName = Hex("30 0F 06 08 2B 06 01 02 01 01 05 00 04 03 74 77 6F");
  auto withList = [](std::initializer_list<Bytes> bindings) {
    Bytes list;
    for (const auto& b : bindings) list.insert(list.end(), b.begin(), b.end());
    Bytes pdu = Hex("02 01 00 02 01 00 02 01 00");
    AppendElement(pdu, tag::kSequence, list);
    Bytes body = Hex("02 01 00 04 00");
    AppendElement(body, tag::kGetResponse, pdu);
    Bytes message;
    AppendElement(message, tag::kSequence, body);
    return message;
  };
  const std::string oid = "1.3.6.1.2.1.1.5.0";
  EXPECT_EQ(DecodeReplyValue(withList({}), oid), "") << "no binding";
  EXPECT_EQ(DecodeReplyValue(withList({other}), oid), "") << "only another OID";
  EXPECT_EQ(DecodeReplyValue(withList({other, sysName}), oid), "ups") << "second binding";
  EXPECT_EQ(DecodeReplyValue(withList({sysName, secondName}), oid), "ups") << "first match";
  EXPECT_EQ(DecodeReplyValue(withList({Hex("30 02 05 00"), sysName}), oid), std::nullopt)
      << "a binding without a name";
}

TEST(DecodeReplyValue, AcceptsAnyDefiniteLengthForm) {
  // The same reply with the message length written in three octets, a
  // GetRequest PDU type, version 1 and trailing octets after the message.
  auto reply = Reply(Hex("04 01 41"));
  const std::uint8_t length = reply[1];
  reply.erase(reply.begin() + 1);
  reply.insert(reply.begin() + 1, {0x82, 0x00, length});
  reply[6] = 0x01;  // version
  reply[15] = tag::kGetRequest;
  reply.push_back(0x00);
  EXPECT_EQ(DecodeReplyValue(reply, "1.3.6.1.2.1.1.5.0"), "A");
}

TEST(DecodeRequest, ReadsWhatAnAgentAnswers) {
  const auto request = DecodeRequest(EncodeGetRequest("1.3.6.1.2.1.1.5.0", "mirkot"));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->version, 0);
  EXPECT_EQ(request->community, "mirkot");
  EXPECT_EQ(request->pduType, tag::kGetRequest);
  EXPECT_EQ(request->requestId, 0);
  EXPECT_EQ(request->oids, std::vector<std::string>{"1.3.6.1.2.1.1.5.0"});

  const auto valid = EncodeGetRequest("1.3.6.1.2.1.1.5.0", "mirkot");
  for (std::size_t size = 0; size < valid.size(); ++size) {
    EXPECT_FALSE(DecodeRequest({valid.data(), size})) << "cut to " << size << " octets";
  }
}

TEST(EncodeGetNextRequest, DiffersFromTheGetRequestOnlyInThePduType) {
  auto getNext = EncodeGetNextRequest("1.3.6.1", "mirkot", 7);
  const auto get = EncodeGetRequest("1.3.6.1", "mirkot", 7);
  ASSERT_EQ(getNext.size(), get.size());
  EXPECT_EQ(getNext[13], tag::kGetNextRequest);
  getNext[13] = tag::kGetRequest;
  EXPECT_EQ(ToHex(getNext), ToHex(get));
  const auto request = DecodeRequest(EncodeGetNextRequest("1.3.6.1", "mirkot", 7));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->pduType, tag::kGetNextRequest);
  EXPECT_EQ(request->oids, std::vector<std::string>{"1.3.6.1"});
}

// Walks depend on this order: numeric per arc, not the text's order.
TEST(CompareOids, OrdersArcByArcAsNumbers) {
  struct Case {
    const char* less;
    const char* greater;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"1.3.6.1.9", "1.3.6.1.10"},
           {"1.3.6.1.2.1.1.5.0", "1.3.6.1.4.1.318.1.1.1.2.2.1.0"},
           {"1.3.6.1", "1.3.6.1.0"},  // a prefix comes first
           {"1.3", "1.3.6.1"},
           {"", "0"},
           {"1.3.6.1.4.1.318.1.1.1.2.2.3.0", "1.3.6.1.4.1.318.1.1.1.3.2.1.0"},
           {"1.2.18446744073709551615", "1.2.18446744073709551616"},  // past 64 bits
           {"1.2.99999999999999999999999", "1.3"},
       }) {
    EXPECT_EQ(CompareOids(c.less, c.greater), std::strong_ordering::less) << c.less;
    EXPECT_EQ(CompareOids(c.greater, c.less), std::strong_ordering::greater) << c.greater;
  }
  EXPECT_EQ(CompareOids("1.3.6.1", "1.3.6.1"), std::strong_ordering::equal);
  EXPECT_EQ(CompareOids("1.03.6.01", "1.3.6.1"), std::strong_ordering::equal);
}

// A reader that numbers its requests gets the number back in the reply,
// with the value's type, so text that looks like a number is told apart
// from a number.
TEST(DecodeReply, ReportsRequestIdAndValueType) {
  const auto request = DecodeRequest(EncodeGetRequest("1.3.6.1.2.1.1.5.0", "mirkot", 0x12345));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->requestId, 0x12345);

  const std::pair<Value, std::uint8_t> cases[] = {
      {Value::OctetString("5"), tag::kOctetString},
      {Value::Gauge32(5), tag::kGauge32},
      {Value::TimeTicks(5), tag::kTimeTicks},
      {Value::Integer(-5), tag::kInteger},
  };
  for (const auto& [value, type] : cases) {
    const auto reply =
        DecodeReply(EncodeGetResponse("mirkot", 0x12345, 0, 0, {{"1.3.6.1.2.1.1.5.0", value}}),
                    "1.3.6.1.2.1.1.5.0");
    EXPECT_EQ(reply.requestId, 0x12345);
    EXPECT_EQ(reply.type, type);
  }
  const auto other =
      DecodeReply(EncodeGetResponse("mirkot", 7, 0, 0, {{"1.3.6.1.2.1.1.6.0", Value::Gauge32(1)}}),
                  "1.3.6.1.2.1.1.5.0");
  EXPECT_EQ(other.type, 0) << "no binding named as asked";
}

// A reader that fails to read stays exactly where it was, so the caller
// can try another reading of the same octets.
TEST(Reader, AFailedReadLeavesTheReaderWhereItWas) {
  const auto element = Hex("04 03 61 62 63  02 01 05");  // "abc", then INTEGER 5
  const auto unchanged = [](const Reader& reader, ByteView before) {
    return reader.bytes().data() == before.data() && reader.bytes().size() == before.size();
  };
  // Every cut of the first element.
  for (std::size_t size = 0; size < 5; ++size) {
    const ByteView cut(element.data(), size);
    Reader reader(cut);
    std::uint8_t id = 0;
    Reader contents;
    EXPECT_FALSE(reader.ReadAny(id, contents)) << size;
    EXPECT_TRUE(unchanged(reader, cut)) << size;
    EXPECT_FALSE(reader.Read(tag::kOctetString, contents)) << size;
    EXPECT_TRUE(unchanged(reader, cut)) << size;
  }
  // A wrong identifier, then the right one from the same place.
  Reader reader(element);
  Reader contents;
  EXPECT_FALSE(reader.Read(tag::kInteger, contents));
  EXPECT_TRUE(unchanged(reader, element));
  ASSERT_TRUE(reader.Read(tag::kOctetString, contents));
  EXPECT_EQ(contents.bytes().size(), 3u);
  EXPECT_EQ(reader.bytes().size(), 3u);
  // Lengths that cannot be read.
  for (const char* hostile : {"04 80 00 00",                       // indefinite form
                              "04 FF 00",                          // reserved form
                              "04 89 01 00 00 00 00 00 00 00 00",  // more than fits in memory
                              "04 82 01",                          // length octets cut short
                              "1F",                                // high tag number, cut
                              "1F 81"}) {
    const auto bytes = Hex(hostile);
    Reader bad(bytes);
    std::uint8_t id = 0;
    EXPECT_FALSE(bad.ReadAny(id, contents)) << hostile;
    EXPECT_TRUE(unchanged(bad, bytes)) << hostile;
  }
}

TEST(EncodeGetResponse, GoldenErrorReply) {
  const auto expected = Hex(R"(
    30 46                                  # message SEQUENCE, 70 octets
       02 01 00                            # version 0 (SNMPv1)
       04 06 6D 69 72 6B 6F 74             # community "mirkot"
       A2 39                               # GetResponse-PDU, 57 octets
          02 01 07                         # request-id 7
          02 01 02                         # error-status noSuchName
          02 01 01                         # error-index 1
          30 2E                            # variable-bindings, 46 octets
             30 13                         # binding
                06 08 2B 06 01 02 01 01 05 00   # 1.3.6.1.2.1.1.5.0
                04 07 75 70 73 2D 6C 61 62      # OCTET STRING "ups-lab"
             30 17                         # binding
                06 0E 2B 06 01 04 01 82 3E 01 01 01 02 02 03 00
                43 05 00 B2 D0 5E 00       # TimeTicks 3000000000, a zero octet first
  )");
  const auto reply =
      EncodeGetResponse("mirkot", 7, error_status::kNoSuchName, 1,
                        {{"1.3.6.1.2.1.1.5.0", Value::OctetString("ups-lab")},
                         {"1.3.6.1.4.1.318.1.1.1.2.2.3.0", Value::TimeTicks(3000000000u)}});
  EXPECT_EQ(ToHex(reply), ToHex(expected));
}

TEST(EncodeGetResponse, RoundTripsThroughTheReplyDecoder) {
  const std::vector<Binding> bindings = {
      {"1.3.6.1.2.1.1.5.0", Value::OctetString("ups-lab")},
      {"1.3.6.1.4.1.318.1.1.1.2.2.3.0", Value::TimeTicks(372000)},
      {"1.3.6.1.4.1.318.1.1.1.2.2.2.0", Value::Gauge32(0)},
      {"1.3.6.1.2.1.1.7.0", Value::Integer(-72)},
  };
  const auto reply = EncodeGetResponse("mirkot", 7, 0, 0, bindings);
  EXPECT_EQ(DecodeReplyValue(reply, "1.3.6.1.2.1.1.5.0"), "ups-lab");
  EXPECT_EQ(DecodeReplyValue(reply, "1.3.6.1.4.1.318.1.1.1.2.2.3.0"), "372000");
  EXPECT_EQ(DecodeReplyValue(reply, "1.3.6.1.4.1.318.1.1.1.2.2.2.0"), "0");
  EXPECT_EQ(DecodeReplyValue(reply, "1.3.6.1.2.1.1.7.0"), "-72");
}

TEST(EncodeGetRequestV2c, SysNameRequestIsExact) {
  const auto expected = Hex(R"(
    30 29                                  # message SEQUENCE, 41 octets
       02 01 01                            # version 1 (SNMPv2c)
       04 06 6D 69 72 6B 6F 74             # community "mirkot"
       A0 1C                               # GetRequest-PDU, 28 octets
          02 04 12 34 56 78                # request-id 0x12345678
          02 01 00                         # error-status 0
          02 01 00                         # error-index 0
          30 0E                            # variable-bindings
             30 0C                         # binding
                06 08 2B 06 01 02 01 01 05 00   # 1.3.6.1.2.1.1.5.0
                05 00                      # NULL
  )");
  EXPECT_EQ(ToHex(EncodeGetRequestV2c("1.3.6.1.2.1.1.5.0", "mirkot", 0x12345678)), ToHex(expected));
}

// SNMPv2c replies: exceptions are reasons of their own, not values;
// Counter64 is a number. SNMPv1 replies keep reading them as before.
TEST(DecodeReply, V2cExceptionsAndCounter64) {
  struct Case {
    const char* name;
    const char* element;
    std::optional<std::string> text;
    std::uint8_t exception;
  };
  const Case cases[] = {
      {"noSuchObject", "80 00", std::nullopt, tag::kNoSuchObject},
      {"noSuchInstance", "81 00", std::nullopt, tag::kNoSuchInstance},
      {"endOfMibView", "82 00", std::nullopt, tag::kEndOfMibView},
      {"an exception with contents is malformed", "80 01 00", std::nullopt, 0},
      {"counter64 small", "46 01 05", "5", 0},
      {"counter64 2^64-1", "46 09 00 FF FF FF FF FF FF FF FF", "18446744073709551615", 0},
      {"counter64 2^63 without its zero octet", "46 08 80 00 00 00 00 00 00 00",
       "9223372036854775808", 0},
      {"counter64 over 64 bits", "46 09 01 00 00 00 00 00 00 00 00", std::nullopt, 0},
      {"counter64 without octets", "46 00", std::nullopt, 0},
      {"string", "04 03 75 70 73", "ups", 0},
  };
  for (const auto& c : cases) {
    const Bytes element = Hex(c.element);
    const Value value{element[0], Bytes(element.begin() + 2, element.end())};
    const auto v2 = DecodeReply(
        EncodeGetResponse("mirkot", 9, 0, 0, {{"1.3.6.1.2.1.1.5.0", value}}, version::kV2c),
        "1.3.6.1.2.1.1.5.0");
    EXPECT_EQ(v2.value, c.text) << c.name;
    EXPECT_EQ(v2.exception, c.exception) << c.name;
    EXPECT_EQ(v2.malformed, !c.text && c.exception == 0) << c.name;
    EXPECT_EQ(v2.requestId, 9) << c.name;

    // Through the PDU alone, as SNMPv3 reads it.
    const auto pdu =
        DecodePdu(EncodePdu({tag::kGetResponse, 9, 0, 0, {{"1.3.6.1.2.1.1.5.0", value}}}));
    ASSERT_TRUE(pdu) << c.name;
    const auto v3 = DecodeReplyPdu(*pdu, "1.3.6.1.2.1.1.5.0");
    EXPECT_EQ(v3.value, c.text) << c.name;
    EXPECT_EQ(v3.exception, c.exception) << c.name;

    // SNMPv1 has neither: exceptions and Counter64 read as unknown types.
    const auto v1 = DecodeReply(
        EncodeGetResponse("mirkot", 9, 0, 0, {{"1.3.6.1.2.1.1.5.0", value}}), "1.3.6.1.2.1.1.5.0");
    EXPECT_EQ(v1.exception, 0) << c.name;
  }
  // The exception belongs to the binding asked for only.
  const auto other =
      DecodeReply(EncodeGetResponse("mirkot", 9, 0, 0,
                                    {{"1.3.6.1.2.1.1.6.0", Value::Exception(tag::kNoSuchInstance)},
                                     {"1.3.6.1.2.1.1.5.0", Value::Counter64(300)}},
                                    version::kV2c),
                  "1.3.6.1.2.1.1.5.0");
  EXPECT_EQ(other.value, "300");
  EXPECT_EQ(other.exception, 0);
}

TEST(Value, Counter64IsMinimal) {
  EXPECT_EQ(ToHex(Value::Counter64(0).contents), "00");
  EXPECT_EQ(ToHex(Value::Counter64(0x80).contents), "00 80");
  EXPECT_EQ(ToHex(Value::Counter64(~std::uint64_t{0}).contents), "00 FF FF FF FF FF FF FF FF");
}

TEST(DecodePdu, EveryCutFails) {
  const auto pdu =
      EncodePdu({tag::kReport, 7, 0, 0, {{"1.3.6.1.6.3.15.1.1.4.0", Value::Counter32(3)}}});
  const auto decoded = DecodePdu(pdu);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->type, tag::kReport);
  ASSERT_EQ(decoded->bindings.size(), 1u);
  EXPECT_EQ(decoded->bindings[0].oid, "1.3.6.1.6.3.15.1.1.4.0");
  for (std::size_t size = 0; size < pdu.size(); ++size) {
    EXPECT_FALSE(DecodePdu({pdu.data(), size})) << "cut to " << size << " octets";
  }
  EXPECT_FALSE(DecodePdu(Hex("30 00"))) << "not a PDU";
}

}  // namespace
}  // namespace upsprobe::ber
