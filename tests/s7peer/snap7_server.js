#!/usr/bin/env node
// An S7 PLC for the bridge's tests: node-snap7's S7Server (a server no one
// here wrote) on 127.0.0.1 at a free port, serving the inputs, outputs,
// flags and several data blocks, DB1 longer than one PDU. It prints
// "port N" once it listens, then takes commands, one a line, on standard
// input and from lines appended to --control FILE (FILE.status counts those
// carried out):
//   get AREA START COUNT     prints the bytes, hexadecimal ("bytes 0a1b...")
//   set AREA START HEX       writes bytes while clients read ("ok")
//   stop | start             the server stops listening and drops its
//                            clients, or listens again on the same port ("ok")
//   quit
// AREA is I, Q, M or DBn. It exits by itself after --lifetime seconds;
// --pdu N makes it grant PDUs of at most N bytes.
'use strict';
const fs = require('fs');
const net = require('net');
const readline = require('readline');
const snap7 = require('node-snap7');

const HOST = '127.0.0.1';
const CONTROL_POLL_MS = 20;
const PORT_TRIES = 20;

// Every area's bytes follow a pattern of its own, with no period of 256, so
// a byte placed at the wrong offset or from the wrong area shows.
function pattern(size, seed) {
  const bytes = Buffer.alloc(size);
  for (let k = 0; k < size; ++k) bytes[k] = (k * 37 + seed * 11 + (k >> 8) * 101) & 0xff;
  return bytes;
}

const server = new snap7.S7Server();
const areas = {
  I: { code: server.srvAreaPE, bytes: pattern(64, 1) },
  Q: { code: server.srvAreaPA, bytes: pattern(64, 2) },
  M: { code: server.srvAreaMK, bytes: pattern(256, 3) },
  DB1: { code: server.srvAreaDB, block: 1, bytes: pattern(1000, 4) },
  DB2: { code: server.srvAreaDB, block: 2, bytes: pattern(250, 5) },
  DB3: { code: server.srvAreaDB, block: 3, bytes: pattern(16, 6) },
  DB10: { code: server.srvAreaDB, block: 10, bytes: pattern(100, 7) },
};

function register() {
  for (const area of Object.values(areas)) {
    const ok = area.block === undefined ? server.RegisterArea(area.code, area.bytes)
                                        : server.RegisterArea(area.code, area.block, area.bytes);
    if (!ok) throw new Error('RegisterArea failed');
  }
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

function listen(port) {
  server.SetParam(server.LocalPort, port);
  return server.StartTo(HOST) !== false;
}

function areaNamed(name) {
  const area = areas[String(name).toUpperCase()];
  if (!area) throw new Error('no area ' + name);
  return area;
}

function range(area, start, count) {
  if (!(start >= 0 && count >= 0 && start + count <= area.bytes.length)) throw new Error('outside the area');
}

let port = 0;
const commands = {
  get(name, start, count) {
    const area = areaNamed(name);
    start = Number(start); count = Number(count);
    range(area, start, count);
    return 'bytes ' + area.bytes.subarray(start, start + count).toString('hex');
  },
  set(name, start, hex) {
    const area = areaNamed(name);
    const bytes = Buffer.from(hex, 'hex');
    start = Number(start);
    range(area, start, bytes.length);
    // RegisterArea copied the buffer: the server's memory changes only
    // through SetArea, which swaps the bytes in under the area's lock.
    bytes.copy(area.bytes, start);
    if (area.block === undefined) server.SetArea(area.code, area.bytes);
    else server.SetArea(area.code, area.block, area.bytes);
    return 'ok';
  },
  stop() { server.Stop(); return 'ok'; },
  start() { return listen(port) ? 'ok' : 'error: cannot listen again'; },
  quit() { server.Stop(); process.exit(0); },
};

function run(line) {
  const words = line.trim().split(/\s+/);
  if (words[0] === '') return;
  const command = commands[words[0]];
  try {
    console.log(command ? command(...words.slice(1)) : 'error: unknown command ' + words[0]);
  } catch (e) {
    console.log('error: ' + e.message);
  }
}

// After each line of the control file, PATH.status says how many were
// carried out ("lines N"), written whole by a rename, so that a test
// knows when its command took effect.
function reportLines(path, lines) {
  fs.writeFileSync(path + '.status.new', 'lines ' + lines + '\n');
  fs.renameSync(path + '.status.new', path + '.status');
}

function followControlFile(path) {
  let taken = 0;
  let pending = '';
  let carried = 0;
  reportLines(path, carried);
  setInterval(() => {
    let text;
    try { text = fs.readFileSync(path); } catch (e) { return; }
    if (text.length <= taken) return;
    pending += text.subarray(taken).toString();
    taken = text.length;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) {
      run(line);
      reportLines(path, ++carried);
    }
  }, CONTROL_POLL_MS);
}

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

async function main() {
  register();
  const pdu = option('--pdu', '');
  if (pdu) server.SetParam(server.PDURequest, Number(pdu));
  for (let tries = 0; tries < PORT_TRIES && port === 0; ++tries) {
    const candidate = await freePort();
    if (listen(candidate)) port = candidate;
  }
  if (port === 0) {
    console.error('snap7_server: no free port to listen on');
    process.exit(1);
  }
  console.log('port ' + port);
  const lifetime = Number(option('--lifetime', '300'));
  setTimeout(() => commands.quit(), lifetime * 1000).unref();
  const control = option('--control', '');
  if (control) followControlFile(control);
  readline.createInterface({ input: process.stdin }).on('line', run).on('close', () => {
    if (!control) commands.quit();
  });
}

main();
