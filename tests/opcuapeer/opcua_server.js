#!/usr/bin/env node
// An OPC UA server for the bridge's tests: node-opcua's OPCUAServer (a server
// no one here wrote) on 127.0.0.1 at a free port, security None, anonymous
// or a user with a password, holding variables of every type the bridge's
// TYPE list names under S7-1500-style string ids ("DB1"."Speed") in the
// S7-1500 server's namespace. It prints "port N" once it listens, then takes
// commands, one a line, on standard input and from lines appended to
// --control FILE (FILE.status counts those carried out):
//   get NODEID               prints the value as JSON ("value ...")
//   set NODEID JSON          gives the node a value while clients read ("ok")
//   tick on | tick off       the counters change on the timer, or stand still ("ok")
//   stats                    what the server saw since it started: "channels N
//                            renewals N expired N reads N outoforder N maxinflight N
//                            largestread N" (token renewals, channels dropped for a
//                            token that ran out, Read requests, Reads answered before
//                            an older one of the same channel, most Reads open at
//                            once, the longest Read response's body in bytes)
//   stop | start             the server shuts down and drops its clients, or
//                            starts again on the same port ("ok")
//   rejected                 the client certificates it refused, as their files in
//                            its rejected folder: "rejected N FILE.."
//   trust                    every certificate of its rejected folder moved into its
//                            trusted one, as an administrator trusts a client:
//                            "trusted N" (with --client-pki)
//   quit
// Options:
//   --port N                 listen on N (default: a free port)
//   --user NAME --password PW   a user besides anonymous access
//   --nodes N                N extra Double nodes "Big"."N0".. (value k * 1.25 + 0.5)
//   --big-width W            each extra node a Double array of W, element j
//                            k * 1.25 + 0.5 + j * 1000 (default 1: a scalar)
//   --reverse-ms MS          the extra nodes answer late, "Big"."N0" by MS and the
//                            last one at once, so that Read requests in flight
//                            are answered in the reverse order of their first node
//   --max-nodes-per-read N   the server's MaxNodesPerRead operation limit
//   --chunk BYTES            the largest message chunk it sends and takes (default 8192)
//   --token-lifetime MS      the longest secure channel token lifetime it grants;
//                            a channel not renewed within 1.25 times it is dropped,
//                            as a server that keeps to the standard does (node-opcua
//                            itself only warns on a None channel)
//   --tick-ms MS             the counters' period (default 100)
//   --pki DIR                its certificate folders (made on first start, which
//                            takes a few seconds; default under the temp folder)
//   --policies P,..          the security policies of its endpoints, by their short
//                            names (None, Basic256Sha256, Aes128_Sha256_RsaOaep,
//                            Aes256_Sha256_RsaPss; default None,Basic256Sha256:
//                            node-opcua offers a UserName token only with
//                            Basic256Sha256 among them)
//   --modes M,..             the message security modes of its endpoints (None, Sign,
//                            SignAndEncrypt; default None); each policy but None is
//                            offered with each mode but None
//   --client-pki DIR         the folders of the client certificates it trusts
//                            (DIR/trusted/certs) and refused (DIR/rejected): an
//                            unknown client is refused and its certificate kept in
//                            rejected until the trust command; without it every
//                            client is trusted
//   --cert FILE --key FILE   its own certificate and private key (PEM) instead of
//                            the one it makes: one that has expired, say, or whose
//                            ApplicationUri is not the server's (urn:ostrel:opcuapeer)
//   --lifetime S             it exits by itself after S seconds (default 300)
//   --control FILE           commands appended to FILE, as on standard input
'use strict';
// node-opcua writes its warnings with console.log: they go to standard
// error, so that standard output holds only this script's own lines.
const say = console.log.bind(console);
console.log = console.error.bind(console);
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const readline = require('readline');
const {
  OPCUAServer, OPCUACertificateManager, Variant, DataType, VariantArrayType, StatusCodes,
  MessageSecurityMode, SecurityPolicy, makeAccessLevelFlag,
} = require('node-opcua');
// node-opcua's certificate reader, pinned with it.
const { readCertificate } = require('node-opcua-crypto');
// node-opcua's own transport package, pinned with it (node-opcua names 2.186.4 exactly).
const { adjustLimitsWithParameters } = require('node-opcua-transport');

const HOST = '127.0.0.1';
const S7_NAMESPACE = 'http://www.siemens.com/simatic-s7-opcua';
const CONTROL_POLL_MS = 20;
// The smallest buffer OPC UA allows a peer to announce (and node-opcua takes).
const SMALLEST_CHUNK = 8192;
const LARGEST_MESSAGE = 16 * 1024 * 1024;

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const settings = {
  port: Number(option('--port', '0')),
  user: option('--user', ''),
  password: option('--password', ''),
  extraNodes: Number(option('--nodes', '0')),
  bigWidth: Math.max(1, Number(option('--big-width', '1'))),
  reverseMs: Number(option('--reverse-ms', '0')),
  maxNodesPerRead: Number(option('--max-nodes-per-read', '0')),
  chunk: Math.max(SMALLEST_CHUNK, Number(option('--chunk', String(SMALLEST_CHUNK)))),
  tokenLifetimeMs: Number(option('--token-lifetime', '0')),
  tickMs: Number(option('--tick-ms', '100')),
  pki: option('--pki', path.join(os.tmpdir(), 'ostrel-opcuapeer-pki-' + os.userInfo().uid)),
  lifetimeS: Number(option('--lifetime', '300')),
  control: option('--control', ''),
  policies: option('--policies', 'None,Basic256Sha256').split(','),
  modes: option('--modes', 'None').split(','),
  clientPki: option('--client-pki', ''),
  certificateFile: option('--cert', ''),
  privateKeyFile: option('--key', ''),
};
const APPLICATION_URI = 'urn:ostrel:opcuapeer';

// The variables, by folder ("DB1" etc.) and name: [DataType, value, array length].
// Values far from a type's limits in both directions, and none that reads
// the same high byte first and low byte first, so that a swapped or
// misplaced value shows.
const SCALARS = [
  ['Bool', DataType.Boolean, true],
  ['Byte', DataType.Byte, 0xa5],
  ['SByte', DataType.SByte, -100],
  ['Int16', DataType.Int16, -12345],
  ['UInt16', DataType.UInt16, 54321],
  ['Int32', DataType.Int32, -123456789],
  ['UInt32', DataType.UInt32, 3456789012],
  ['Float', DataType.Float, -2.5],
  ['Speed', DataType.Float, 1234.56],
  ['Int64', DataType.Int64, [0xfffffedc, 0xba987654]], // -0x123456789ac: [high, low] as node-opcua holds it
  ['UInt64', DataType.UInt64, [0x00000123, 0x456789ab]],
  ['Double', DataType.Double, 3.14159265358979],
  ['Big', DataType.Double, 1.0e12], // saturates an Int, a DInt
  ['Negative', DataType.Double, -70000.4], // saturates an Int, a Word (at 0)
  ['Half', DataType.Double, 2.5], // rounds to nearest: 3 (away from zero) or 2 (even)
  ['Name', DataType.String, 'Ostrel line 3'],
  ['Blob', DataType.ByteString, Buffer.from('deadbeef0102', 'hex')],
];
const ARRAYS = [
  ['Int16s', DataType.Int16, [1, -2, 300, -4000, 32767]],
  ['Floats', DataType.Float, [0.5, -1.25, 1000]],
  ['Bools', DataType.Boolean, [true, false, true, true]],
  ['Bytes', DataType.Byte, [1, 2, 3, 250, 251, 252]],
  ['Doubles', DataType.Double, [-0.125, 6.02e23]],
  ['UInt32s', DataType.UInt32, [1, 4000000000]],
];

const variables = new Map(); // node id text -> UAVariable
const counters = [];
let tick = 0;
let ticking = true;
let server = null;
let namespaceIndex = 0;

function stringId(folder, name) {
  return `"${folder}"."${name}"`;
}

function addVariable(namespace, folder, name, dataType, value, extra = {}) {
  const arrayType = Array.isArray(value) && dataType !== DataType.Int64 && dataType !== DataType.UInt64
    ? VariantArrayType.Array : VariantArrayType.Scalar;
  const nodeId = extra.nodeId || `ns=${namespace.index};s=${stringId(folder.browseName.name, name)}`;
  const variable = namespace.addVariable({
    componentOf: folder,
    browseName: name,
    nodeId,
    dataType,
    accessLevel: extra.accessLevel,
    userAccessLevel: extra.accessLevel,
    value: extra.refreshFunc ? undefined : new Variant({ dataType, arrayType, value }),
  });
  if (extra.refreshFunc) variable.bindVariable({ refreshFunc: extra.refreshFunc }, true);
  variables.set(nodeId, variable);
  return variable;
}

// The extra nodes answer through a late getter: node k after its share of
// --reverse-ms, so a Read that starts at a lower node answers later.
function lateValue(k, value) {
  const delay = settings.extraNodes > 0 ? Math.round(settings.reverseMs * (1 - k / settings.extraNodes)) : 0;
  const arrayType = Array.isArray(value) ? VariantArrayType.Array : VariantArrayType.Scalar;
  return (callback) => setTimeout(() => callback(null, {
    value: new Variant({ dataType: DataType.Double, arrayType, value }),
    statusCode: StatusCodes.Good,
    sourceTimestamp: new Date(),
    serverTimestamp: new Date(),
  }), delay);
}

function populate(addressSpace) {
  const namespace = addressSpace.registerNamespace(S7_NAMESPACE);
  namespaceIndex = namespace.index;
  const objects = addressSpace.rootFolder.objects;
  const folder = (name) => namespace.addObject({ organizedBy: objects, browseName: name,
                                                 nodeId: `ns=${namespace.index};s="${name}"` });
  const db1 = folder('DB1');
  for (const [name, dataType, value] of SCALARS) addVariable(namespace, db1, name, dataType, value);
  const db2 = folder('DB2');
  for (const [name, dataType, values] of ARRAYS) addVariable(namespace, db2, name, dataType, values);
  const db3 = folder('DB3');
  counters.push(addVariable(namespace, db3, 'Counter', DataType.UInt32, 0));
  counters.push(addVariable(namespace, db3, 'Sawtooth', DataType.Int16, 0));
  // Node ids of the other forms, and a node no one may read.
  addVariable(namespace, db3, 'Numeric', DataType.Int32, 1001001, { nodeId: `ns=${namespace.index};i=1001` });
  addVariable(namespace, db3, 'Guid', DataType.UInt16, 4242,
              { nodeId: `ns=${namespace.index};g=72962b91-fa75-4ae6-8d28-b404dc7daf63` });
  addVariable(namespace, db3, 'Opaque', DataType.Int16, -77, { nodeId: `ns=${namespace.index};b=T3N0cmVs` });
  addVariable(namespace, db3, 'Secret', DataType.Int32, 99,
              { accessLevel: makeAccessLevelFlag('CurrentWrite') });
  if (settings.extraNodes > 0) {
    const big = folder('Big');
    for (let k = 0; k < settings.extraNodes; ++k) {
      const first = k * 1.25 + 0.5;
      const value = settings.bigWidth === 1 ? first : Array.from({ length: settings.bigWidth }, (_, j) => first + j * 1000);
      if (settings.reverseMs > 0) {
        addVariable(namespace, big, 'N' + k, DataType.Double, value, { refreshFunc: lateValue(k, value) });
      } else {
        addVariable(namespace, big, 'N' + k, DataType.Double, value);
      }
    }
  }
}

// What the stats command reports, counted across restarts.
const seen = { channels: 0, renewals: 0, expired: 0, reads: 0, outoforder: 0, maxinflight: 0, largestread: 0 };
const watched = new Map(); // channel -> { tokens, since, pending: [request handles] }
const EXPIRY_SLACK = 1.25;
const WATCH_MS = 50;

function watchChannels(srv) {
  srv.on('newChannel', (channel) => {
    ++seen.channels;
    watched.set(channel, { tokens: 0, since: Date.now(), pending: [] });
  });
  srv.on('closeChannel', (channel) => watched.delete(channel));
  srv.on('request', (request, channel) => {
    const state = watched.get(channel);
    if (!state || request.schema.name !== 'ReadRequest') return;
    ++seen.reads;
    state.pending.push(request.requestHeader.requestHandle);
    seen.maxinflight = Math.max(seen.maxinflight, state.pending.length);
  });
  srv.on('response', (response, channel) => {
    const state = watched.get(channel);
    if (!state || response.schema.name !== 'ReadResponse') return;
    const at = state.pending.indexOf(response.responseHeader.requestHandle);
    if (at > 0) ++seen.outoforder;
    if (at >= 0) state.pending.splice(at, 1);
    seen.largestread = Math.max(seen.largestread, response.binaryStoreSize());
  });
}

function checkTokens() {
  const now = Date.now();
  for (const [channel, state] of watched) {
    const tokens = channel.securityTokenCount;
    if (tokens !== state.tokens) {
      if (state.tokens > 0) seen.renewals += tokens - state.tokens;
      state.tokens = tokens;
      state.since = now;
    } else if (settings.tokenLifetimeMs > 0 && tokens > 0 &&
               now - state.since > settings.tokenLifetimeMs * EXPIRY_SLACK) {
      ++seen.expired;
      watched.delete(channel);
      channel.abruptlyInterrupt();
    }
  }
}

function advance() {
  if (!ticking || counters.length === 0) return;
  ++tick;
  counters[0].setValueFromSource(new Variant({ dataType: DataType.UInt32, value: tick }));
  counters[1].setValueFromSource(new Variant({ dataType: DataType.Int16, value: (tick % 200) - 100 }));
}

// The chunks it sends are at most the buffer the client announces and at
// most --chunk: node-opcua cuts its replies at the receive buffer it agreed.
function transportLimits(hello) {
  return adjustLimitsWithParameters(hello, {
    minBufferSize: SMALLEST_CHUNK,
    maxBufferSize: settings.chunk,
    minMaxMessageSize: 128 * 1024,
    defaultMaxMessageSize: LARGEST_MESSAGE,
    maxMaxMessageSize: LARGEST_MESSAGE,
    minMaxChunkCount: 1,
    defaultMaxChunkCount: Math.ceil(LARGEST_MESSAGE / settings.chunk),
    maxMaxChunkCount: 9000,
  });
}

function certificateManager(name) {
  return new OPCUACertificateManager({ rootFolder: path.join(settings.pki, name),
                                       automaticallyAcceptUnknownCertificate: true });
}

// With --client-pki the clients' certificates are checked as a plant's
// server checks them: one it has not been told to trust is refused and
// kept in its rejected folder. A server's shutdown disposes of its
// manager: each start makes one on the same folders.
let clientTrust = null;
function clientCertificateManager() {
  if (!settings.clientPki) return certificateManager('server');
  clientTrust = new OPCUACertificateManager({ rootFolder: settings.clientPki,
                                              automaticallyAcceptUnknownCertificate: false });
  return clientTrust;
}

function namedIn(table, names, what) {
  return names.map((name) => {
    if (table[name] === undefined) throw new Error(`no ${what} ${name}`);
    return table[name];
  });
}

function rejectedFiles() {
  if (!clientTrust) return [];
  const folder = clientTrust.rejectedFolder;
  return fs.existsSync(folder) ? fs.readdirSync(folder).filter((name) => /\.(pem|der)$/.test(name)).sort() : [];
}

// Each refused certificate moved into the trusted folder through the
// manager, which renames its file and knows it at once (its folder
// watcher would see a file moved by hand only later).
async function trustRejected() {
  if (!clientTrust) throw new Error('no --client-pki');
  const files = rejectedFiles();
  for (const name of files) await clientTrust.trustCertificate(readCertificate(path.join(clientTrust.rejectedFolder, name)));
  return files.length;
}

async function startServer() {
  const options = {
    port: settings.port,
    hostname: HOST,
    alternateHostname: [],
    // By default only the None endpoint; Basic256Sha256 among the policies
    // makes node-opcua offer on it a UserName token whose password is
    // encrypted with that policy (RSA-OAEP), which is what servers ask of a
    // None channel.
    securityPolicies: namedIn(SecurityPolicy, settings.policies, 'security policy'),
    securityModes: namedIn(MessageSecurityMode, settings.modes, 'security mode'),
    allowAnonymous: true,
    userManager: { isValidUser: (user, password) => settings.user !== '' && user === settings.user &&
                                                    password === settings.password },
    serverCertificateManager: clientCertificateManager(),
    userCertificateManager: certificateManager('user'),
    transportSettings: { adjustTransportLimits: transportLimits },
    serverInfo: { applicationUri: APPLICATION_URI, productUri: APPLICATION_URI },
    serverCapabilities: settings.maxNodesPerRead > 0
      ? { operationLimits: { maxNodesPerRead: settings.maxNodesPerRead } } : undefined,
  };
  if (settings.tokenLifetimeMs > 0) options.defaultSecureTokenLifetime = settings.tokenLifetimeMs;
  if (settings.certificateFile) {
    options.certificateFile = settings.certificateFile;
    options.privateKeyFile = settings.privateKeyFile;
  }
  const next = new OPCUAServer(options);
  watchChannels(next);
  await next.initialize();
  populate(next.engine.addressSpace);
  await next.start();
  server = next;
}

async function stopServer() {
  if (!server) return;
  const stopping = server;
  server = null;
  watched.clear();
  variables.clear();
  counters.length = 0;
  await stopping.shutdown(0);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, HOST, () => {
      const port = probe.address().port;
      probe.close(() => resolve(port));
    });
  });
}

// A bare string id ("DB1"."Speed") names a node in the S7 namespace.
function variableNamed(text) {
  const nodeId = /^(ns|nsu|i|s|g|b)=/.test(text) ? text : `ns=${namespaceIndex};s=${text}`;
  const variable = variables.get(nodeId);
  if (!variable) throw new Error('no node ' + text);
  return variable;
}

function jsonOf(value) {
  return JSON.stringify(value, (key, v) => (Buffer.isBuffer(v) || v instanceof Uint8Array
    ? { bytes: Buffer.from(v).toString('hex') } : ArrayBuffer.isView(v) ? Array.from(v) : v));
}

const commands = {
  get(nodeId) { return 'value ' + jsonOf(variableNamed(nodeId).readValue().value.value); },
  set(nodeId, ...json) {
    const variable = variableNamed(nodeId);
    const old = variable.readValue().value;
    let value = JSON.parse(json.join(' '));
    if (value && value.bytes !== undefined) value = Buffer.from(value.bytes, 'hex');
    variable.setValueFromSource(new Variant({ dataType: old.dataType, arrayType: old.arrayType, value }));
    return 'ok';
  },
  tick(state) { ticking = state !== 'off'; return 'ok'; },
  stats() { return Object.entries(seen).map(([name, count]) => name + ' ' + count).join(' '); },
  async stop() { await stopServer(); return 'ok'; },
  rejected() { const files = rejectedFiles(); return ['rejected', files.length, ...files].join(' '); },
  async trust() { return 'trusted ' + await trustRejected(); },
  async start() {
    if (server) return 'error: already started';
    await startServer();
    return 'ok';
  },
  async quit() {
    await stopServer().catch(() => {});
    process.exit(0);
  },
};

// Commands run one after the other, in the order they came.
let queue = Promise.resolve();
function run(line, done) {
  const words = line.trim().split(/\s+/);
  if (words[0] === '') return;
  queue = queue.then(async () => {
    const command = commands[words[0]];
    try {
      say(command ? await command(...words.slice(1)) : 'error: unknown command ' + words[0]);
    } catch (e) {
      say('error: ' + e.message);
    }
    if (done) done();
  });
}

// After each line of the control file, PATH.status says how many were
// carried out ("lines N"), written whole by a rename, so that a test
// knows when its command took effect.
function reportLines(file, lines) {
  fs.writeFileSync(file + '.status.new', 'lines ' + lines + '\n');
  fs.renameSync(file + '.status.new', file + '.status');
}

function followControlFile(file) {
  let taken = 0;
  let pending = '';
  let carried = 0;
  reportLines(file, carried);
  setInterval(() => {
    let text;
    try { text = fs.readFileSync(file); } catch (e) { return; }
    if (text.length <= taken) return;
    pending += text.subarray(taken).toString();
    taken = text.length;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) run(line, () => reportLines(file, ++carried));
  }, CONTROL_POLL_MS);
}

async function main() {
  if (settings.port === 0) settings.port = await freePort();
  await startServer();
  say('port ' + settings.port);
  setTimeout(() => commands.quit(), settings.lifetimeS * 1000).unref();
  if (settings.tickMs > 0) setInterval(advance, settings.tickMs);
  setInterval(checkTokens, WATCH_MS);
  if (settings.control) followControlFile(settings.control);
  readline.createInterface({ input: process.stdin }).on('line', (line) => run(line)).on('close', () => {
    if (!settings.control) commands.quit();
  });
}

main().catch((e) => {
  console.error('opcua_server: ' + (e.stack || e.message));
  process.exit(1);
});
