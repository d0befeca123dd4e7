// An SNMPv3 agent from the net-snmp package, a peer for upsprobe's tests.
// usage: node agent.js PORT OBJECTS.json
// OBJECTS.json: [{"oid": "1.3.6.1.2.1.1.5.0", "type": 4, "value": "ups-lab"}, ...]
// with type the value's BER tag (4 OCTET STRING, 66 Gauge32, 67 TimeTicks,
// ...). The one user (SHA and AES, authPriv) comes from the environment:
// PEER_USER, PEER_AUTH_PASSPHRASE, PEER_PRIV_PASSPHRASE. Listens on
// 127.0.0.1 only and says "listening on PORT" once it does.
"use strict";

const fs = require("fs");
const snmp = require("net-snmp");

const port = Number(process.argv[2]);
const objects = JSON.parse(fs.readFileSync(process.argv[3], "utf8"));

const agent = snmp.createAgent(
  { port: port, address: "127.0.0.1", transport: "udp4" },
  (error) => {
    if (error) console.error(String(error.message || error));
  },
);
agent.getAuthorizer().addUser({
  name: process.env.PEER_USER,
  level: snmp.SecurityLevel.authPriv,
  authProtocol: snmp.AuthProtocols.sha,
  authKey: process.env.PEER_AUTH_PASSPHRASE,
  privProtocol: snmp.PrivProtocols.aes,
  privKey: process.env.PEER_PRIV_PASSPHRASE,
});

const mib = agent.getMib();
objects.forEach((object, index) => {
  // A scalar provider registers the object above its instance (.0).
  const name = "object" + index;
  mib.registerProvider({
    name: name,
    type: snmp.MibProviderType.Scalar,
    oid: object.oid.replace(/\.0$/, ""),
    scalarType: object.type,
    maxAccess: snmp.MaxAccess["read-only"],
  });
  mib.setScalarValue(name, object.type === snmp.ObjectType.OctetString ? object.value
                                                                        : Number(object.value));
});

console.log("listening on " + port);
process.on("SIGTERM", () => process.exit(0));
