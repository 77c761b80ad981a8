#!/usr/bin/env node
// A second opinion on what an S7 server holds: @st-one-io/nodes7, a
// pure-JavaScript S7 client written elsewhere (GPL-3.0, so used by the tests
// only and never shipped or linked), reads the areas named on the command
// line and prints one line per area: "area N bytes HEX" or "area N error ...".
//   node nodes7_read.js --port N AREA...     AREA: KIND:START:COUNT, KIND I, Q, M or DBn
'use strict';
const { S7Endpoint } = require('@st-one-io/nodes7');

const TIMEOUT_MS = 10000;

function read(plc, text) {
  const [kind, start, count] = text.split(':');
  const address = Number(start);
  const length = Number(count);
  if (kind === 'I') return plc.readInputs(address, length);
  if (kind === 'Q') return plc.readOutputs(address, length);
  if (kind === 'M') return plc.readFlags(address, length);
  if (kind.startsWith('DB')) return plc.readDB(Number(kind.slice(2)), address, length);
  return Promise.reject(new Error('bad area ' + text));
}

async function main() {
  const at = process.argv.indexOf('--port');
  const port = Number(process.argv[at + 1]);
  const areas = process.argv.slice(at + 2);
  const plc = new S7Endpoint({ host: '127.0.0.1', port, rack: 0, slot: 2, autoReconnect: 0 });
  plc.on('error', (e) => console.error('nodes7_read: ' + e.message));
  await plc.connect();
  for (let i = 0; i < areas.length; ++i) {
    try {
      const bytes = await read(plc, areas[i]);
      console.log('area ' + i + ' bytes ' + bytes.toString('hex'));
    } catch (e) {
      console.log('area ' + i + ' error ' + (e.code || e.message));
    }
  }
  await plc.disconnect();
}

setTimeout(() => {
  console.error('nodes7_read: no answer in time');
  process.exit(1);
}, TIMEOUT_MS).unref();
main().catch((e) => {
  console.error('nodes7_read: ' + e.message);
  process.exit(1);
});
