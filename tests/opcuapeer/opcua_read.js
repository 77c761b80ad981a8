#!/usr/bin/env node
// A second opinion on what an OPC UA server holds: node-opcua's own client
// (a client no one here wrote) reads the Value attribute of the nodes named
// on the command line in one Read and prints, as one JSON document:
//   {"nodes": [{"node": TEXT, "status": NAME, "code": N, "type": NAME,
//               "array": BOOL, "value": V}, ...]}
// Int64 and UInt64 values are decimal strings, ByteStrings {"bytes": HEX}.
// With --bench SECONDS it repeats the same Read for that long, one at a
// time, and prints {"nodes": COUNT, "reads": N, "seconds": S, "readsPerSecond": R,
// "meanRoundTripMs": M} instead: the round trip the bridge's cycle is
// measured against.
// With --security Sign or SignAndEncrypt it connects under --policy (default
// Basic256Sha256) with its own certificate, kept in --pki (it trusts any
// server's), as a second opinion on a secure endpoint.
//   node opcua_read.js --port N [--path P] [--user U --password PW]
//                      [--namespace URI] [--big COUNT] [--bench SECONDS]
//                      [--security MODE [--policy P] [--pki DIR]] NODEID...
// NODEID is the standard text form; a bare string id ("DB1"."Speed") is
// s= in --namespace (default the S7-1500 server's namespace). --big COUNT
// adds "Big"."N0" .. "Big"."N<COUNT-1>" of opcua_server.js --nodes.
'use strict';
// node-opcua writes its warnings with console.log: they go to standard
// error, so that standard output holds only this script's own lines.
const say = console.log.bind(console);
console.log = console.error.bind(console);
const {
  OPCUAClient, MessageSecurityMode, SecurityPolicy, AttributeIds, TimestampsToReturn, DataType,
  UserTokenType, coerceNodeId, ReadRequest, OPCUACertificateManager,
} = require('node-opcua');
const os = require('os');
const path = require('path');

const TIMEOUT_MS = 20000;
const S7_NAMESPACE = 'http://www.siemens.com/simatic-s7-opcua';
const NAMESPACE_ARRAY = 'ns=0;i=2255';

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 1 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

function nodeArguments() {
  const valued = new Set(['--port', '--path', '--user', '--password', '--namespace', '--big', '--bench',
                          '--security', '--policy', '--pki']);
  const nodes = [];
  for (let k = 2; k < process.argv.length; ++k) {
    if (valued.has(process.argv[k])) ++k;
    else nodes.push(process.argv[k]);
  }
  const big = Number(option('--big', '0'));
  for (let k = 0; k < big; ++k) nodes.push(`"Big"."N${k}"`);
  return nodes;
}

// A bare id has no "ns=", "nsu=", "i=", "s=", "g=" or "b=" before its first "=" or ";".
function isBare(text) {
  return !/^(ns|nsu|i|s|g|b)=/.test(text);
}

function resolve(text, namespaceIndex) {
  if (isBare(text)) return coerceNodeId(`ns=${namespaceIndex};s=${text}`);
  const uri = /^nsu=([^;]*);(.*)$/.exec(text);
  return uri ? { uri: uri[1], rest: uri[2] } : coerceNodeId(text);
}

function int64Text(dataType, pair) {
  const value = (BigInt(pair[0] >>> 0) << 32n) | BigInt(pair[1] >>> 0);
  return String(dataType === DataType.Int64 ? BigInt.asIntN(64, value) : value);
}

function plain(dataType, value) {
  if (value === null || value === undefined) return null;
  if (dataType === DataType.Int64 || dataType === DataType.UInt64) return int64Text(dataType, value);
  if (Buffer.isBuffer(value)) return { bytes: value.toString('hex') };
  return value;
}

function described(text, dataValue) {
  const variant = dataValue.value;
  const array = variant.arrayType !== undefined && variant.arrayType !== 0;
  let value;
  if (array) value = Array.from(variant.value || [], (v) => plain(variant.dataType, v));
  else value = plain(variant.dataType, variant.value);
  return {
    node: text,
    status: dataValue.statusCode.name,
    code: dataValue.statusCode.value,
    type: DataType[variant.dataType],
    array,
    value,
  };
}

// The Read the bridge makes: the Value attribute, no timestamps.
function readNeither(session, nodesToRead) {
  const request = new ReadRequest({ maxAge: 0, timestampsToReturn: TimestampsToReturn.Neither, nodesToRead });
  return new Promise((resolve, reject) => session.performMessageTransaction(request, (err, response) => {
    if (err) reject(err);
    else if (response.responseHeader.serviceResult.isNotGood()) reject(new Error(response.responseHeader.serviceResult.name));
    else resolve(response.results);
  }));
}

async function main() {
  const port = Number(option('--port', '4840'));
  const endpoint = `opc.tcp://127.0.0.1:${port}${option('--path', '')}`;
  const user = option('--user', '');
  const mode = option('--security', 'None');
  const secure = mode !== 'None';
  if (MessageSecurityMode[mode] === undefined) throw new Error('no security mode ' + mode);
  const policy = secure ? option('--policy', 'Basic256Sha256') : 'None';
  if (SecurityPolicy[policy] === undefined) throw new Error('no security policy ' + policy);
  const pki = option('--pki', path.join(os.tmpdir(), 'ostrel-opcua-read-pki-' + os.userInfo().uid));
  const client = OPCUAClient.create({
    applicationName: 'ostrel-opcua-read',
    securityMode: MessageSecurityMode[mode],
    securityPolicy: SecurityPolicy[policy],
    clientCertificateManager: secure
      ? new OPCUACertificateManager({ rootFolder: pki, automaticallyAcceptUnknownCertificate: true }) : undefined,
    endpointMustExist: false,
    connectionStrategy: { maxRetry: 0 },
    requestedSessionTimeout: TIMEOUT_MS,
  });
  await client.connect(endpoint);
  const identity = user ? { type: UserTokenType.UserName, userName: user, password: option('--password', '') }
                        : { type: UserTokenType.Anonymous };
  const session = await client.createSession(identity);
  const namespaces = (await session.read({ nodeId: NAMESPACE_ARRAY, attributeId: AttributeIds.Value })).value.value;
  const defaultIndex = namespaces.indexOf(option('--namespace', S7_NAMESPACE));
  const texts = nodeArguments();
  const nodesToRead = texts.map((text) => {
    let nodeId = resolve(text, defaultIndex);
    if (nodeId.uri !== undefined) nodeId = coerceNodeId(`ns=${namespaces.indexOf(nodeId.uri)};${nodeId.rest}`);
    return { nodeId, attributeId: AttributeIds.Value };
  });
  const bench = Number(option('--bench', '0'));
  if (bench > 0) {
    let reads = 0;
    const started = process.hrtime.bigint();
    const until = started + BigInt(Math.round(bench * 1e9));
    let now = started;
    while (now < until) {
      await readNeither(session, nodesToRead);
      ++reads;
      now = process.hrtime.bigint();
    }
    const seconds = Number(now - started) / 1e9;
    say(JSON.stringify({ nodes: nodesToRead.length, reads, seconds, readsPerSecond: reads / seconds,
                                 meanRoundTripMs: (seconds * 1000) / reads }));
  } else {
    const dataValues = await session.read(nodesToRead, 0);
    say(JSON.stringify({ nodes: dataValues.map((dv, k) => described(texts[k], dv)) }));
  }
  await session.close();
  await client.disconnect();
}

setTimeout(() => {
  console.error('opcua_read: no answer in time');
  process.exit(1);
}, Number(option('--bench', '0')) * 1000 + TIMEOUT_MS).unref();
main().then(() => process.exit(0), (e) => {
  console.error('opcua_read: ' + (e.stack || e.message));
  process.exit(1);
});
