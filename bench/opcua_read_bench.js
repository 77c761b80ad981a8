#!/usr/bin/env node
// The round trip of one Read made by node-opcua's own client, the yardstick
// of the bridge's OPC UA cycle (bench/run-opcua-bench.sh): a session on the
// endpoint (security None, anonymous), then Read requests of the Value
// attribute of N nodes, TimestampsToReturn Neither, one after the other, as
// the bridge's cycle asks for them. Prints one line of "key=value" figures:
// the median and best round trip of the timed reads.
//
//   opcua_read_bench.js --endpoint opc.tcp://127.0.0.1:PORT --nodes N
//                       [--namespace URI] [--node PATTERN] [--reads R]
// PATTERN: the node ids, "%d" the node's number from 0 (default the extra
// nodes of tests/opcuapeer/opcua_server.js, "Big"."N%d", in URI).
// node-opcua comes from tests/opcuapeer/node_modules (the script sets NODE_PATH).
'use strict';
// node-opcua writes its warnings with console.log: they go to standard
// error, so that standard output holds only this script's figures.
const say = console.log.bind(console);
console.log = console.error.bind(console);
const os = require('os');
const path = require('path');
const {
  OPCUAClient, OPCUACertificateManager, MessageSecurityMode, SecurityPolicy, AttributeIds, TimestampsToReturn,
  StatusCodes, ReadRequest, coerceNodeId,
} = require('node-opcua');

const WARM_UP_READS = 20;

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const settings = {
  endpoint: option('--endpoint', ''),
  nodes: Number(option('--nodes', '1')),
  namespace: option('--namespace', 'http://www.siemens.com/simatic-s7-opcua'),
  pattern: option('--node', '"Big"."N%d"'),
  reads: Number(option('--reads', '200')),
  // Its own certificate folders, apart from every other node-opcua client's.
  pki: option('--pki', path.join(os.tmpdir(), 'ostrel-opcua-read-bench-pki-' + os.userInfo().uid)),
};

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function main() {
  if (!settings.endpoint) throw new Error('no --endpoint');
  const client = OPCUAClient.create({
    applicationName: 'ostrel-opcua-read-bench',
    clientCertificateManager: new OPCUACertificateManager({ rootFolder: settings.pki,
                                                            automaticallyAcceptUnknownCertificate: true }),
    endpointMustExist: false,
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    connectionStrategy: { maxRetry: 2, initialDelay: 200, maxDelay: 1000 },
  });
  await client.connect(settings.endpoint);
  const session = await client.createSession();
  const spaces = (await session.read({ nodeId: 'ns=0;i=2255', attributeId: AttributeIds.Value })).value.value;
  const index = spaces.indexOf(settings.namespace);
  if (index < 0) throw new Error('the server has no namespace ' + settings.namespace);
  const nodesToRead = [];
  for (let k = 0; k < settings.nodes; ++k) {
    const id = settings.pattern.replace('%d', String(k));
    nodesToRead.push({ nodeId: coerceNodeId(`ns=${index};s=${id}`), attributeId: AttributeIds.Value });
  }
  // The request itself, since the session's read() asks for both timestamps.
  const request = () => new ReadRequest({ maxAge: 0, nodesToRead, timestampsToReturn: TimestampsToReturn.Neither });
  const transact = (r) => new Promise((resolve, reject) =>
    session.performMessageTransaction(r, (err, response) => (err ? reject(err) : resolve(response))));
  const times = [];
  for (let i = 0; i < WARM_UP_READS + settings.reads; ++i) {
    const start = process.hrtime.bigint();
    const values = (await transact(request())).results;
    const us = Number(process.hrtime.bigint() - start) / 1000;
    if (values.some((v) => v.statusCode !== StatusCodes.Good)) throw new Error('a node did not read Good');
    if (i >= WARM_UP_READS) times.push(us);
  }
  await session.close();
  await client.disconnect();
  say(`mode=node-opcua nodes=${settings.nodes} reads=${settings.reads} ` +
              `read_us=${median(times).toFixed(0)} best_us=${Math.min(...times).toFixed(0)}`);
}

main().catch((e) => {
  console.error('opcua_read_bench: ' + (e.stack || e.message));
  process.exit(1);
});
